#pragma once

// jumble: every word of a text, each followed by one space (or, with
// Layout::kept, between the text's own separators), with up to two pairs of
// neighbouring bytes inside each word exchanged by a fixed pseudo-random
// rule, so that one text always gives the same result.
//
// Words are the runs of bytes between the separators (tab, line feed,
// vertical tab, form feed, carriage return, space); every other byte
// belongs to a word. A byte 0x1A ends the text. By default the bytes are
// never decoded; with Unit::letters the same rule moves whole letters of
// UTF-8 text instead of bytes (see Unit).
//
// Every text is valid input: nothing here reports bad input. What can
// throw is marked: std::bad_alloc when memory runs out, and
// std::length_error for an output buffer smaller than the bound stated
// beside the call; everything else is noexcept. The conversion keeps no state between calls and
// converters: each starts the generator from Options::seed, so calls on
// different threads are independent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jumble/export.hpp"
#include "jumble/jumble_word.hpp"
#include "jumble/random_source.hpp"

namespace jumble {

// What the rule exchanges inside a word.
enum class Unit {
    // Bytes, as the jumble program does: one byte is one letter of a
    // single-byte code page such as Windows-1251.
    bytes,
    // The letters of UTF-8 text: a word's extended grapheme clusters
    // (Unicode 17.0), found in the word alone; each maximal ill-formed
    // subsequence of bytes is a letter of its own, kept as it is. A UTF-8
    // byte order mark that opens the text is written first, unchanged, and
    // belongs to no word. Letters are only reordered, so the output has the
    // same bytes, and ASCII text gives exactly the bytes' output.
    letters,
};

// What is written between the words.
enum class Layout {
    // Every word followed by one space, as the jumble program writes them:
    // the separators only separate words.
    words,
    // Every separator byte as it was in the text (a CR LF stays CR LF) and
    // no space added: the output is the text with the same exchanges inside
    // its words, no longer than the text. The text still ends at the first
    // 0x1A, and by letters a byte order mark that opens it is written first.
    kept,
};

struct Options {
    Unit unit = Unit::bytes;
    // The generator starts from reseed(seed); 1 gives the program's output.
    std::uint32_t seed = 1;
    Layout layout = Layout::words;
};

// The conversion of a whole text: exactly the bytes that the jumble program
// writes to output.txt for that input.txt. Throws std::bad_alloc.
JUMBLE_API std::string jumble_text(std::string_view text, Options options = {});

// The room that jumble_text_into needs for a text of `size` bytes: the output
// is at most one byte longer than the text (never longer with Layout::kept),
// and the conversion uses up to 128 bytes after it as scratch room. The same
// bound holds for letters.
constexpr std::size_t jumble_text_bound(std::size_t size) noexcept { return size + 1 + 128; }

// jumble_text written into memory that the caller gives, such as the buffer
// of a string or bytes object of another language, so that the output need
// not be copied there: writes the output to the start of `out` and returns
// its size; the rest of `out` may be overwritten. Throws std::length_error
// when out.size() is less than jumble_text_bound(text.size()), writing
// nothing, and std::bad_alloc.
JUMBLE_API std::size_t jumble_text_into(std::string_view text, std::span<char> out, Options options = {});

// The conversion of many texts at once, on the library's helper threads and
// the calling thread: result i is exactly jumble_text(texts[i], options),
// or with seeds[i] in place of options.seed when `seeds` holds one seed a
// text. A helper of the library's pool, whose threads are started once and
// kept, is taken for each 64 KiB of text, up to one a core the process may
// run on; where none is idle or can be started, the calling thread converts
// alone.
// Throws std::invalid_argument when `seeds` is neither empty nor one a
// text, and std::bad_alloc, also when a helper's memory ran out.
JUMBLE_API std::vector<std::string> jumble_texts(std::span<const std::string_view> texts, const Options& options = {},
                                                 std::span<const std::uint32_t> seeds = {});

// The same for a caller that makes the output objects itself, as a binding
// makes the strings of its language: while helpers convert, the calling
// thread calls take(i, output) for each text in order, as soon as its
// output is ready (converting texts itself while it waits); `output` stays
// valid until take returns. The helpers convert at most about 16 MiB of
// short texts ahead of take, so that the batch's memory stays bounded.
// What take throws, or what converting a
// text threw, reaches the caller once the helpers have stopped; take is
// then called no more.
JUMBLE_API void jumble_texts(std::span<const std::string_view> texts, const Options& options,
                             std::span<const std::uint32_t> seeds,
                             const std::function<void(std::size_t, std::string_view)>& take);

// The same conversion of a text that comes in pieces of any size, empty ones
// too: the output is that of jumble_text on the pieces put together, wherever
// they are cut. However long a word is, a converter holds about 256 KiB
// while it converts a large piece and under 5 KiB between pieces; by
// letters, also one copy of the word being read up to the start of its
// seventh letter (of its first letter, at most 64 KiB), since those letters
// may move.
//
// A call that throws leaves the converter broken: every later feed() or
// finish() throws std::logic_error, so that no output goes missing unseen.
class JUMBLE_API Converter {
public:
    // Throws std::bad_alloc.
    explicit Converter(Options options = {});
    ~Converter();
    // A converter moved from may only be destroyed or assigned to.
    Converter(Converter&&) noexcept;
    Converter& operator=(Converter&&) noexcept;

    // Takes the next piece of the text and appends to `out` the output of
    // every word that a separator has finished: only the last word, which
    // may go on in the next piece, is held back. Once a 0x1A byte has ended
    // the text, the rest of the piece and every later piece are ignored.
    // Returns ended(). Throws std::bad_alloc; `out` may then hold part of
    // the output.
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

// Converts the file `source` into the file `destination`, as the program
// converts input.txt into output.txt, with `options`. The source is opened
// first: when it cannot be, the destination is left alone. The destination
// is created, or emptied once the source is open; a destination that is the
// source (the same path, a hard or symbolic link, one FIFO) is refused before
// it is opened for writing, and the file stays as it was. A read that fails
// ends the text: what was read before it is converted and written, then the
// failure is thrown. Throws std::filesystem::filesystem_error naming the
// file concerned and the system's error (for the same file: both paths and
// std::errc::invalid_argument), and std::bad_alloc.
JUMBLE_API void convert_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                             Options options = {});

// The same, calling `between_blocks` after each block is written and when
// a signal interrupts a read or a write; what it throws stops the
// conversion and reaches the caller, with the destination holding the
// output of everything read before. This is how a caller that handles
// signals itself, as an interpreter does, can stop a long conversion.
JUMBLE_API void convert_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                             Options options, const std::function<void()>& between_blocks);

// The same, with `between_blocks` told each time the bytes of the source
// read so far, which never go back: a caller can show the progress of a
// long conversion.
JUMBLE_API void convert_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                             Options options, const std::function<void(std::uint64_t bytes_read)>& between_blocks);

// The version of Unicode whose letters Unit::letters finds: "17.0.0".
JUMBLE_API const char* unicode_version() noexcept;

// The name of the word kernel that this processor runs: "avx512", "avx2",
// "sse2", "neon", "wasm_simd128" (in WebAssembly) or "scalar". Chosen once,
// at the first call of anything here.
JUMBLE_API const char* kernel_name() noexcept;

} // namespace jumble
