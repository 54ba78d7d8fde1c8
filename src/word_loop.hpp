#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "random_source.hpp"

struct ReadResult {
    std::size_t count = 0;
    // Reading failed, after `count` bytes.
    bool failed = false;
};

// Where the word loop takes its bytes from: a file in the program, memory
// (and failures on purpose) in tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills the front of `into` with the next bytes; a count of 0 without a
    // failure is the end of the input.
    virtual ReadResult read(std::span<unsigned char> into) = 0;
};

// Where the word loop puts its bytes.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of `bytes`, or returns false.
    virtual bool write(std::span<const unsigned char> bytes) = 0;
    // Makes everything written final; false when that failed.
    virtual bool close() = 0;
};

// The draws computed ahead and not yet used, shared by the kernels and the
// loop around them: bits `position` to `end` of `words`, the next first.
struct DrawQueue {
    static constexpr unsigned capacity = 8; // blocks of 64 draws

    explicit DrawQueue(const RandomSource& start) : blocks(start) {}

    DrawBlocks blocks;
    // One more word than the capacity, always 0, so that reading the two
    // words around any position stays inside.
    std::array<std::uint64_t, capacity + 1> words{};
    unsigned position = 0;
    unsigned end = 0; // a whole number of blocks
};

// One implementation of the inner loop, for one instruction set. Both
// functions may read up to `kernel_slack` bytes before and after their
// input, and convert_complete_words may write as far past the end of what
// it produced.
struct WordKernel {
    const char* name;
    // Whether this processor can run the kernel.
    bool (*runs_here)();
    // Converts every word of in[0, size) that a separator inside the range
    // ends: jumbles it, appends it and one space to `out` and advances
    // `out_size`; separators at the start of the range are dropped. Returns
    // where the word that runs to the end of the range starts, or `size`
    // when the range ends in a separator.
    std::size_t (*convert_complete_words)(const unsigned char* in, std::size_t size, unsigned char* out,
                                          std::size_t& out_size, DrawQueue& draws);
    // The position of the first separator in in[0, size), or `size`.
    std::size_t (*find_separator)(const unsigned char* in, std::size_t size);
};

constexpr std::size_t kernel_slack = 128;

// Every kernel this build has, the reference scalar one first and then from
// the oldest instruction set to the newest; a kernel may need instructions
// that this processor lacks.
std::span<const WordKernel* const> available_kernels();

// The newest kernel that this processor runs, chosen once.
const WordKernel& default_kernel();

constexpr std::size_t default_buffer_size = 256 * 1024;

struct ConversionResult {
    bool read_failed = false;
    bool write_failed = false;
};

// Reads the text, cuts it into words, jumbles each with the draws of a
// generator that starts as `random`, and writes it followed by one space;
// then closes the sink. A 0x1A byte ends the text. A read failure ends the
// text too: the words read before it are still written. Output goes out in
// whole blocks of `buffer_size` but for the last. Memory stays bounded by
// a few times `buffer_size` however long a word is.
ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random,
                               const WordKernel& kernel = default_kernel(),
                               std::size_t buffer_size = default_buffer_size);
