#pragma once

// The streaming word loop: reads a text in blocks, hands each block to a
// word kernel and writes what it gives in whole blocks.
#include <cstddef>

#include "byte_streams.hpp"
#include "kernels/dispatch.hpp"
#include "random_source.hpp"

namespace jumble {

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

} // namespace jumble
