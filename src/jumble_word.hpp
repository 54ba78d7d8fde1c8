#pragma once

// The rule for one word, and what the word loop needs to know of it.
#include <cstddef>
#include <cstdint>

#include "jumble/jumble_word.hpp"

namespace jumble {

// From position 5 on nothing ever moves, so a prefix of seven or more bytes
// jumbles exactly like the whole word.
constexpr std::size_t decisive_prefix = 7;

// The rule, for bytes and letters alike: what a word of `length` units
// (bytes or letters) undergoes with its draw (0 or 1). A word of fewer than
// four units takes no draw.
enum class Exchange : unsigned char {
    none,
    first_pair,  // units 1 and 2 change places
    both_pairs,  // 1 and 2, then 3 and 4
    middle_pair, // 2 and 3
};
constexpr Exchange exchange_for(std::size_t length, std::uint32_t draw) noexcept
{
    // A table, not branches: the draw is as good as random, and a branch on
    // it would be mispredicted every other word.
    using enum Exchange;
    constexpr Exchange by_draw_and_length[2][8] = {
        {none, none, none, none, none, none, middle_pair, middle_pair},
        {none, none, none, none, first_pair, first_pair, first_pair, both_pairs},
    };
    return by_draw_and_length[draw & 1][length < 7 ? length : 7];
}

// The rule for a word of four or more bytes, given its draw (0 or 1).
void exchange_bytes(Word word, std::uint32_t draw) noexcept;

} // namespace jumble
