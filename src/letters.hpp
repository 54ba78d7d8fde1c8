#pragma once

// The letters of a word of UTF-8 text: its extended grapheme clusters, found
// in the word alone, in each run of well-formed UTF-8. Each maximal
// ill-formed subsequence (the bytes that begin a sequence, up to the byte
// that cannot continue it) is a letter of its own, with a letter boundary
// on either side, and ends every grapheme sequence before it as a control
// character does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "unicode/tables.hpp"

namespace jumble {

// The starts of a word's first letters, as byte offsets from the word's start: at[0] = 0.
struct LetterStarts {
    static constexpr unsigned most = 7;
    unsigned count = 0;
    std::size_t at[most];
};

// Finds the letters at the front of one word, possibly a few bytes at a time, as the word arrives in pieces.
class LetterScanner {
public:
    // Goes on from position() over word[position(), size), the bytes of the word seen so far (offsets from
    // the word's start as the caller holds it), appending the letter starts it finds to `starts`, until
    // starts.count == LetterStarts::most or the bytes run out. With word_ends, the word ends at `size`:
    // a sequence cut short there is ill-formed and the scan is complete (starts.count is then
    // min(letters, most)). Without it, it stops where the next decision needs bytes past `size`
    // (a code point cut at `size`, or the break before the next code point); every start it has
    // recorded is final and position() tells how far it got. Reads nothing at or past `size`.
    void scan(const unsigned char* word, std::size_t size, bool word_ends, LetterStarts& starts) noexcept;
    // Where the next code point begins, the one whose letter boundary is still undecided: every byte
    // before it belongs to a letter whose start has been recorded.
    std::size_t position() const noexcept { return position_; }
    // The caller dropped the first `count` bytes (count <= position()) of the word it holds.
    void drop_front(std::size_t count) noexcept { position_ -= count; }

    // For the word loop, which holds a text with readable bytes after it:
    // the letters of the word at text[0] and where it ends, at the first
    // separator or at `size`, in one pass. text[0, plain) are letters of one
    // ASCII byte or plain two-byte letters, each of its own, whose starts
    // `starts` holds. Records the starts of up to LetterStarts::most letters
    // and returns where it stopped: at the word's end, or, once it has them
    // all, at the next code point's start, short of it. Reads up to three
    // bytes past `size`, whatever they hold.
    static std::size_t scan_to_word_end(const unsigned char* text, std::size_t plain, std::size_t size,
                                        LetterStarts& starts) noexcept;

    // The state of the break machine at a word's start: as after a control
    // character, with a boundary first (letters.cpp numbers the others).
    static constexpr std::uint8_t start_state = 1;

private:
    std::size_t position_ = 0;
    // What the letter boundary before the next code point depends on; see letters.cpp.
    std::uint8_t state_ = start_state;
};

// For a whole word at once: fills `starts` and returns starts.count.
inline unsigned find_letter_starts(const unsigned char* word, std::size_t size, LetterStarts& starts) noexcept
{
    starts.count = 0;
    LetterScanner().scan(word, size, true, starts);
    return starts.count;
}

// The start of every letter of `text`, however many, by the same rules; for
// tests and tools, which may hand it separators and line ends as well (a
// carriage return and a line feed after it are one letter).
std::vector<std::size_t> find_all_letter_starts(std::span<const unsigned char> text);

} // namespace jumble
