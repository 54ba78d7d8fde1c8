/*
 * Jumbles one word in place, its length and one draw choosing which neighbouring inner bytes swap.
 */
#include "jumble_word.hpp"

#include <utility>

namespace jumble {

void exchange_bytes(Word word, std::uint32_t draw) noexcept
{
    // With draw 1 abcdefg becomes acbedfg, with draw 0 abdcefg.
    switch (exchange_for(word.size(), draw)) {
    case Exchange::none:
        return;
    case Exchange::first_pair:
        std::swap(word[1], word[2]);
        return;
    case Exchange::both_pairs:
        std::swap(word[1], word[2]);
        std::swap(word[3], word[4]);
        return;
    case Exchange::middle_pair:
        std::swap(word[2], word[3]);
        return;
    }
}

void jumble_word(Word word, RandomSource& source) noexcept
{
    // A draw taken for a shorter word would shift those of later words from the same source.
    if (word.size() >= 4)
        exchange_bytes(word, static_cast<std::uint32_t>(source.draw_below(2)));
}

} // namespace jumble
