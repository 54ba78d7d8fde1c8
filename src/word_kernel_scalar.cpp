/*
 * Converts text a byte at a time: each word that a separator ends is jumbled and written with one
 * space after it, however long the run of separators was.
 */
#include "jumble_word.hpp"
#include "word_loop.hpp"

namespace {

std::size_t convert_complete_words(unsigned char* in, std::size_t size, unsigned char* out,
                                   std::size_t& out_size, RandomSource& source)
{
    std::size_t position = 0;
    for (;;) {
        while (position < size && is_separator(in[position]))
            ++position;
        const std::size_t start = position;
        while (position < size && !is_separator(in[position]))
            ++position;
        // A word that reaches `size` has no separator yet, so it is neither jumbled nor written:
        // "ab cd" writes three bytes and returns 3. After trailing separators `start` equals
        // `size`.
        if (position == size)
            return start;
        const std::size_t length = position - start;
        jumble_word({in + start, length}, source);
        for (std::size_t i = 0; i < length; ++i)
            out[out_size++] = in[start + i];
        // Takes the place of the separator that ended the word, so the output never outgrows the
        // text read.
        out[out_size++] = ' ';
    }
}

std::size_t find_separator(const unsigned char* in, std::size_t size)
{
    std::size_t position = 0;
    while (position < size && !is_separator(in[position]))
        ++position;
    // `size` when there is no separator.
    return position;
}

} // namespace

const WordKernel scalar_kernel{"scalar", convert_complete_words, find_separator};
