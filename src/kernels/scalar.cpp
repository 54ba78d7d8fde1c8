// The plain byte-at-a-time kernel: the reference that the others are held
// against, and the one for processors without a vectorised kernel.
#include <cstring>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"
#include "kernels/word_kernel.hpp"

namespace jumble::scalar {
namespace {

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t& out_size,
                                   DrawQueue& shared_draws)
{
    // The word that runs to the end of the range is the caller's: the
    // words before it each end in a separator inside the range.
    std::size_t complete = size;
    while (complete > 0 && !is_separator(in[complete - 1]))
        --complete;
    // The plain way: a search of its own before the words.
    if (std::memchr(in, end_of_text, complete) != nullptr)
        return end_of_text_inside;
    // Locals that the stores into `out` cannot alias, so that they stay in
    // registers.
    DrawQueue draws = shared_draws;
    unsigned char* next = out + out_size;
    std::size_t position = 0;
    for (;;) {
        while (position < complete && is_separator(in[position]))
            ++position;
        if (position == complete)
            break;
        const std::size_t start = position;
        while (!is_separator(in[position]))
            ++position;
        const std::size_t length = position - start;
        // Eight bytes at a time, which may read and write a few past the
        // word: once for most words, without a loop's exit per byte.
        for (std::size_t i = 0; i < length; i += 8)
            std::memcpy(next + i, in + start + i, 8);
        if (length >= 4)
            exchange_bytes({next, length}, take_draw(draws));
        next += length;
        *next++ = ' ';
    }
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

std::size_t find_word_end(const unsigned char* in, std::size_t size)
{
    std::size_t position = 0;
    while (position < size && !is_separator(in[position]) && in[position] != end_of_text)
        ++position;
    return position;
}

bool runs_everywhere() { return true; }

} // namespace
} // namespace jumble::scalar

namespace jumble {
// The layout kept takes the word loop's portable way.
extern const WordKernel scalar_kernel{"scalar", scalar::runs_everywhere, scalar::convert_complete_words,
                                      scalar::find_word_end, nullptr};
} // namespace jumble
