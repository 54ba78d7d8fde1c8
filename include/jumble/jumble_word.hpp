#pragma once

// The rule for one word, for callers that cut a text into words themselves.
#include <span>

#include "jumble/export.hpp"
#include "jumble/random_source.hpp"

namespace jumble {

// A word: a non-empty run of bytes without a separator byte. It is a view
// into the buffer that holds it, changed in place.
using Word = std::span<unsigned char>;

// Separators: tab, line feed, vertical tab, form feed, carriage return and
// space. Every other byte, NUL and 0x80-0xFF included, belongs to a word.
constexpr bool is_separator(unsigned char byte) noexcept { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

// Exchanges up to two pairs of neighbouring bytes inside the word, chosen by
// one draw_below(2) of `source` for a word of four or more bytes: for 1,
// bytes 1 and 2 change places, and for seven or more bytes 3 and 4 too; for
// 0, bytes 2 and 3 change places in a word of six or more bytes. Shorter
// words stay as they are and draw nothing. The first and the last byte
// never move, and each exchange is its own inverse.
JUMBLE_API void jumble_word(Word word, RandomSource& source) noexcept;

} // namespace jumble
