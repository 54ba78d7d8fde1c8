#pragma once

#include <cstddef>
#include <span>
#include <vector>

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

// One implementation of the inner loop. Both functions may read up to
// `kernel_slack` bytes past the end of their input, and convert_complete_words
// may write as far past the end of what it produced.
struct WordKernel {
    const char* name;
    // Converts every word of in[0, size) that a separator inside the range
    // ends: jumbles it, appends it and one space to `out` and advances
    // `out_size`. Returns where the word that runs to the end of the range
    // starts, or `size` when the range ends in a separator.
    std::size_t (*convert_complete_words)(unsigned char* in, std::size_t size, unsigned char* out,
                                          std::size_t& out_size, RandomSource& source);
    // The position of the first separator in in[0, size), or `size`.
    std::size_t (*find_separator)(const unsigned char* in, std::size_t size);
};

constexpr std::size_t kernel_slack = 128;

// The plain byte-at-a-time loop: the reference, and the one for processors
// without a vectorised loop.
extern const WordKernel scalar_kernel;

#if !defined(JUMBLE_SCALAR_LOOP) && (defined(__SSE2__) || defined(_M_X64))
#define JUMBLE_SSE2_KERNEL 1
// Separators found 64 bytes at a time with SSE2.
extern const WordKernel sse2_kernel;
#else
#define JUMBLE_SSE2_KERNEL 0
#endif

// Every kernel this build has, the scalar one first.
std::span<const WordKernel* const> available_kernels();

// The kernel the program uses.
const WordKernel& default_kernel();

constexpr std::size_t default_buffer_size = 256 * 1024;

struct ConversionResult {
    bool read_failed = false;
    bool write_failed = false;
};

// Reads the text, cuts it into words, jumbles each and writes it followed by
// one space, then closes the sink. A 0x1A byte ends the text. A read failure
// ends the text too: the words read before it are still written. Memory stays
// bounded by `buffer_size` however long a word is.
ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random,
                               const WordKernel& kernel = default_kernel(),
                               std::size_t buffer_size = default_buffer_size);
