// The plain byte-at-a-time kernel: the reference that the others are held
// against, and the one for processors without a vectorised kernel.
#include <cstring>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"
#include "kernels/word_kernel.hpp"

namespace jumble::scalar {
namespace {

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t& out_size,
                                   DrawQueue& draws)
{
    // The plain way: a search of its own before the words.
    if (std::memchr(in, end_of_text, size) != nullptr)
        return end_of_text_inside;
    std::size_t position = 0;
    for (;;) {
        while (position < size && is_separator(in[position]))
            ++position;
        const std::size_t start = position;
        while (position < size && !is_separator(in[position]))
            ++position;
        if (position == size)
            return start;
        const std::size_t length = position - start;
        unsigned char* const word = out + out_size;
        for (std::size_t i = 0; i < length; ++i)
            word[i] = in[start + i];
        if (length >= 4)
            exchange_bytes({word, length}, take_draw(draws));
        out_size += length;
        out[out_size++] = ' ';
    }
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
extern const WordKernel scalar_kernel{"scalar", scalar::runs_everywhere, scalar::convert_complete_words,
                                      scalar::find_word_end};
}
