#pragma once

// jumble: every word of a text, each followed by one space, with up to two
// pairs of neighbouring bytes inside each word exchanged by a fixed
// pseudo-random rule, so that one text always gives the same result.
//
// Words are the runs of bytes between the separators (tab, line feed,
// vertical tab, form feed, carriage return, space); every other byte
// belongs to a word. A byte 0x1A ends the text. The bytes are never decoded.
//
// Every text is valid input: nothing here reports bad input. What can
// throw is marked: std::bad_alloc when memory runs out, and
// std::length_error for an output buffer smaller than the bound stated
// beside the call; everything else is noexcept. The conversion keeps no state between calls and
// converters: each starts the generator in its starting state, so calls on
// different threads are independent.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "jumble/export.hpp"
#include "jumble/jumble_word.hpp"
#include "jumble/random_source.hpp"

namespace jumble {

// The conversion of a whole text: exactly the bytes that the jumble program
// writes to output.txt for that input.txt. Throws std::bad_alloc.
JUMBLE_API std::string jumble_text(std::string_view text);

// The room that jumble_text_into needs for a text of `size` bytes: the output
// is at most one byte longer than the text, and the conversion uses up to
// 128 bytes after it as scratch room.
constexpr std::size_t jumble_text_bound(std::size_t size) noexcept { return size + 1 + 128; }

// jumble_text written into memory that the caller gives, such as the buffer
// of a string or bytes object of another language, so that the output need
// not be copied there: writes the output to the start of `out` and returns
// its size; the rest of `out` may be overwritten. Throws std::length_error
// when out.size() is less than jumble_text_bound(text.size()), writing
// nothing, and std::bad_alloc.
JUMBLE_API std::size_t jumble_text_into(std::string_view text, std::span<char> out);

// The same conversion of a text that comes in pieces of any size, empty ones
// too: the output is that of jumble_text on the pieces put together, wherever
// they are cut, and a converter holds about 1.5 MiB however long a word is.
class JUMBLE_API Converter {
public:
    // Throws std::bad_alloc.
    Converter();
    ~Converter();
    // A converter moved from may only be destroyed or assigned to.
    Converter(Converter&&) noexcept;
    Converter& operator=(Converter&&) noexcept;

    // Takes the next piece of the text and appends to `out` the output that
    // is ready. Once a 0x1A byte has ended the text, the rest of the piece
    // and every later piece are ignored. Returns ended(). Throws
    // std::bad_alloc; `out` may then hold part of the output.
    bool feed(std::string_view piece, std::string& out);

    // Ends the text and appends the rest of the output to `out`; later
    // pieces are ignored. Throws std::bad_alloc.
    void finish(std::string& out);

    // Whether the text has ended, at a 0x1A byte or by finish().
    bool ended() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The name of the word kernel that this processor runs: "avx512", "avx2",
// "sse2", "neon", "wasm_simd128" (in WebAssembly) or "scalar". Chosen once,
// at the first call of anything here.
JUMBLE_API const char* kernel_name() noexcept;

} // namespace jumble
