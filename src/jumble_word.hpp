#pragma once

// The rule for one word, and what the word loop needs to know of it.
#include <cstddef>
#include <cstdint>

#include "jumble/jumble_word.hpp"

namespace jumble {

// From position 5 on nothing ever moves, so a prefix of seven or more bytes
// jumbles exactly like the whole word.
constexpr std::size_t decisive_prefix = 7;

// The rule for a word of four or more bytes, given its draw (0 or 1).
void exchange_bytes(Word word, std::uint32_t draw) noexcept;

} // namespace jumble
