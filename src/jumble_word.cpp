/*
 * Swaps neighbouring inner bytes in place, spending one draw on each word of four or more bytes.
 */
#include "jumble_word.hpp"

#include <utility>

namespace jumble {

void exchange_bytes(Word word, std::uint32_t draw) noexcept
{
    // Draw 1 turns abcdefg into acbedfg; draw 0 gives abdcefg, but leaves four or five bytes
    // unchanged.
    if (draw == 1) {
        std::swap(word[1], word[2]);
        if (word.size() >= 7)
            std::swap(word[3], word[4]);
    } else if (word.size() >= 6) {
        std::swap(word[2], word[3]);
    }
}

void jumble_word(Word word, RandomSource& source) noexcept
{
    if (word.size() >= 4)
        exchange_bytes(word, static_cast<std::uint32_t>(source.draw_below(2)));
}

} // namespace jumble
