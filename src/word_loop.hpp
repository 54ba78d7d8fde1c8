#pragma once

// The streaming word loop: the text goes in blocks to a word kernel, and what
// it gives comes out in whole blocks.
#include <cstddef>
#include <memory>
#include <span>

#include "byte_streams.hpp"
#include "draw_queue.hpp"
#include "kernels/dispatch.hpp"
#include "random_source.hpp"

namespace jumble {

constexpr std::size_t default_buffer_size = 256 * 1024;

// The conversion of one text, fed a block at a time: the caller puts the
// next bytes of the text into space() and hands them over with convert(),
// which gives back the output that is ready. A 0x1A byte ends the text.
// Memory stays bounded by a few times `buffer_size` however long a word is.
class WordStream {
public:
    // Jumbles with the draws of a generator that starts as `random`.
    explicit WordStream(const RandomSource& random, const WordKernel& kernel = default_kernel(),
                        std::size_t buffer_size = default_buffer_size);
    ~WordStream();
    WordStream(const WordStream&) = delete;
    WordStream& operator=(const WordStream&) = delete;

    // Room for the next buffer_size bytes of the text.
    std::span<unsigned char> space() { return {input_ + carried_, buffer_size_}; }

    // Converts the first `count` bytes put into space(); `last` when the text
    // ends after them. Returns the output that is ready: whole blocks of
    // buffer_size, and once the text has ended all that is left. It stays
    // valid until the next call, which must not come after the end.
    std::span<const unsigned char> convert(std::size_t count, bool last);

    // At `last` or at a 0x1A byte.
    bool ended() const { return ended_; }

private:
    // Where the output gathers; see word_loop.cpp.
    class BlockWriter;

    const WordKernel& kernel_;
    std::size_t buffer_size_;
    std::unique_ptr<unsigned char[]> input_bytes_;
    unsigned char* input_;
    std::unique_ptr<BlockWriter> output_;
    DrawQueue draws_;
    std::size_t carried_ = 0;       // start of a word kept at the front of the input
    bool inside_long_word_ = false; // a jumbled word start is out; its rest passes through
    bool ended_ = false;
};

struct ConversionResult {
    bool read_failed = false;
    bool write_failed = false;
};

// Reads the text from `source`, converts it as WordStream does and writes it
// to `sink` in whole blocks of `buffer_size` but for the last; then closes
// the sink. A read failure ends the text: the words read before it are still
// written.
ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random,
                               const WordKernel& kernel = default_kernel(),
                               std::size_t buffer_size = default_buffer_size);

} // namespace jumble
