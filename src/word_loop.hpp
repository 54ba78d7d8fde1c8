#pragma once

// The streaming word loop: the text goes in blocks to a word kernel, and what
// it gives comes out in whole blocks.
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "byte_streams.hpp"
#include "draw_queue.hpp"
#include "jumble/jumble.hpp"
#include "kernels/dispatch.hpp"
#include "letters.hpp"
#include "page_bytes.hpp"
#include "random_source.hpp"

namespace jumble {

struct PlainLetterKernel;
class PlainLetterRoom;
struct LetterRange;

constexpr std::size_t default_buffer_size = 256 * 1024;

// Bytes that are not filled when allocated, as make_unique_for_overwrite
// gives them; the libc++ of emscripten has no such call.
inline std::unique_ptr<unsigned char[]> unfilled_bytes(std::size_t count)
{
    return std::unique_ptr<unsigned char[]>(new unsigned char[count]);
}

// The conversion of one text, fed a block at a time: the caller puts the
// next bytes of the text into space() and hands them over with convert(),
// which gives back the output that is ready. A 0x1A byte ends the text.
// Memory stays bounded by a few times `buffer_size` however long a word is
// (by letters, also by one copy of the word being read up to its seventh
// letter), and a stream fed only small pieces holds little more than them.
class WordStream {
public:
    // Jumbles `unit`s with the draws of a generator that starts as `random`,
    // and writes them in `layout`.
    explicit WordStream(const RandomSource& random, Unit unit = Unit::bytes,
                        const WordKernel& kernel = default_kernel(), std::size_t buffer_size = default_buffer_size,
                        Layout layout = Layout::words);
    ~WordStream();
    WordStream(const WordStream&) = delete;
    WordStream& operator=(const WordStream&) = delete;

    // Room for the next buffer_size bytes of the text.
    std::span<unsigned char> space();

    // Converts the first `count` bytes put into space(); `last` when the text
    // ends after them. Returns the output that is ready: whole blocks of
    // buffer_size, and once the text has ended all that is left. It stays
    // valid until the next call, which must not come after the end.
    std::span<const unsigned char> convert(std::size_t count, bool last);

    // The same conversion for text that lies in the caller's memory: takes
    // the next piece, `last` when the text ends after it, and appends to
    // `out` the output of every word that the piece finishes. A large piece
    // is read where it lies; bytes that change meanwhile can change the
    // output but never lead outside the piece: every position comes from
    // one reading of the bytes, and a round where a second reading
    // disagrees is converted from a copy. Not to be mixed with convert(),
    // nor called after the end.
    void convert_piece(std::span<const unsigned char> piece, bool last, std::string& out);
    // The same, writing into out[0, out.size()) instead, which has room for
    // at least the piece, the bytes that wait from before it, two spaces and
    // kernel_slack; returns how many bytes it wrote.
    std::size_t convert_piece(std::span<const unsigned char> piece, bool last, std::span<unsigned char> out);

    // At `last` or at a 0x1A byte.
    bool ended() const { return ended_; }

    // For the rest of a text whose start another stream converted: by
    // letters, no byte order mark is looked for. Before the first call.
    void continue_text() { at_text_start_ = false; }

private:
    // Where the output gathers; see word_loop.cpp.
    class BlockWriter;
    class StringWriter;
    class MemoryWriter;

    // The bytes of the held word, in blocks that never move once filled:
    // growing copies nothing, so a word with a long letter is held once.
    class HeldBytes {
    public:
        void append(const unsigned char* bytes, std::size_t count);
        std::size_t size() const { return size_; }
        // Copies bytes [from, from + count) of the word to `to`.
        void copy_out(std::size_t from, std::size_t count, unsigned char* to) const;
        // Gives up the word's first `count` bytes.
        void drop_front(std::size_t count);
        void clear();

    private:
        struct Block {
            std::unique_ptr<unsigned char[]> bytes;
            std::size_t size = 0;
            std::size_t room = 0;
        };
        std::vector<Block> blocks_;
        std::size_t front_ = 0; // bytes of the first block given up
        std::size_t size_ = 0;
    };

    // The start of a word that a range ended before its letters were
    // known, gathered until they are.
    struct HeldWord {
        // The scanner reads from its position on, the last few bytes of
        // the word and the next piece, which this window holds.
        static constexpr std::size_t piece = 256;
        static constexpr std::size_t longest_undecided = 3; // a code point cut short
        HeldBytes bytes;
        std::array<unsigned char, longest_undecided + piece> window;
        std::size_t window_size = 0;
        std::size_t window_start = 0; // where window[0] is in the word
        LetterScanner scanner;
        LetterStarts starts;
        bool active = false;
    };

    // Makes room for `count` bytes of text in the buffer, keeping the
    // bytes that wait.
    void reserve_input(std::size_t count);
    // Gives back a large buffer between pieces, keeping the bytes that wait.
    void release_input();

    // The shell above gathers the pieces into the buffer and hands out the
    // output; below it two cores convert a range, one a unit. Each walks a
    // range once, and count_draws walks it the same way.

    // Converts in[0, size), which has kernel_slack readable bytes on either
    // side, into `output`; the text ends after it when ended_. Returns how
    // many bytes at its end wait for more of the text. Finds the byte
    // order mark for the letters core, and the end of text in the word that
    // goes on from the range before.
    template <class Output>
    std::size_t convert_range(const unsigned char* in, std::size_t size, Output& output);
    // Writes the rest of a long word whose start is out, for both cores;
    // returns where it stops: at the word's end, or at `size`.
    template <class Output>
    std::size_t pass_long_word(const unsigned char* in, std::size_t size, Output& output);

    // The bytes core: the word kernel, and the word that reaches `size`.
    template <class Output>
    std::size_t convert_bytes(const unsigned char* in, std::size_t size, Output& output);
    // The same on a copy of in[0, size), for a range whose bytes changed
    // while it was read.
    template <class Output>
    std::size_t convert_bytes_copied(const unsigned char* in, std::size_t size, Output& output);
    // The bytes core for Layout::kept: the range copied as it is, then its
    // long words jumbled in the copy.
    template <class Output>
    std::size_t convert_bytes_kept(const unsigned char* in, std::size_t size, Output& output);

    // The letters core: converts the words of in[position, range.size),
    // after the byte order mark, with the held word below; it finds the end
    // of text in what it reads and sets ended_ there.
    template <class Output>
    std::size_t convert_letters(const unsigned char* in, std::size_t position, LetterRange& range, Output& output);
    // The same for Layout::kept: the separators copied as they are.
    template <class Output>
    std::size_t convert_letters_kept(const unsigned char* in, std::size_t position, LetterRange& range, Output& output);
    // Goes on with the word that the range before left unfinished, held or
    // long; returns where the range's own words start.
    template <class Output>
    std::size_t go_on_with_word(const unsigned char* in, std::size_t position, std::size_t size, Output& output);
    // Holds the word that starts at in[position] and reaches `size`.
    template <class Output>
    void hold_word(const unsigned char* in, std::size_t position, std::size_t size, Output& output);
    // Adds the word's bytes in[position, size) to the held word, and writes
    // it once its letters are known; returns where it stops.
    template <class Output>
    std::size_t continue_held_word(const unsigned char* in, std::size_t position, std::size_t size, Output& output);
    // Writes the held word, its first letters exchanged by the rule.
    template <class Output>
    void write_held_word(Output& output);
    // Writes the word with its first letters exchanged by the rule; returns
    // the bytes written, word.size(). With `readable_past_end` it may read
    // and write up to 15 bytes past the word, which kernel_slack allows.
    template <bool readable_past_end>
    std::size_t write_jumbled_letters(std::span<const unsigned char> word, const LetterStarts& starts,
                                      unsigned char* out);
    // Converts the bytes waiting in the buffer; a word start that still
    // waits moves to its front.
    template <class Output>
    void convert_waiting(Output& output);
    // Copies `bytes` into the buffer, converting it whenever it fills up,
    // and at once when they end the text.
    template <class Output>
    void gather(std::span<const unsigned char> bytes, Output& output);
    template <class Output>
    void convert_piece_into(std::span<const unsigned char> piece, bool last, Output& output);

    // After a word that ends, by Layout::words.
    template <class Output>
    void end_word(Output& output);

    Unit unit_;
    Layout layout_;
    const WordKernel& kernel_;
    const PlainLetterKernel* plain_letter_kernel_; // by letters, for stretches of plain letters
    std::unique_ptr<PlainLetterRoom> plain_letters_;
    std::size_t buffer_size_;
    // From a page once it is large: a file is read into it kernel_slack
    // bytes past one, and at most max_carried more, clear of the bytes just
    // past a page boundary that the system copies into several times slower.
    PageBytes input_bytes_;
    unsigned char* input_ = nullptr;
    std::size_t input_room_ = 0; // bytes of text the buffer holds
    std::unique_ptr<BlockWriter> output_;
    DrawQueue draws_;
    HeldWord held_;
    std::size_t waiting_ = 0;       // bytes at the front of the input not converted yet
    bool inside_long_word_ = false; // a jumbled word start is out; its rest passes through
    bool at_text_start_ = true;     // by letters: whether a byte order mark may still come
    bool ended_ = false;
};

// The draws that converting text[0, size) takes: one for each word of four
// or more units. The text holds no 0x1A and ends where a word does, and the
// kernel_slack bytes after it are readable. With `at_text_start` it is the
// start of a text, which by letters a byte order mark may open. The words
// are walked as WordStream walks them with `kernel`.
std::uint64_t count_draws(const unsigned char* text, std::size_t size, Unit unit, bool at_text_start,
                          const WordKernel& kernel = default_kernel());

struct ConversionResult {
    bool read_failed = false;
    bool write_failed = false;
};

// Reads the text from `source`, converts it as WordStream does and writes it
// to `sink` in whole blocks of `buffer_size` but for the last; then closes
// the sink. A read failure ends the text: the words read before it are still
// written.
ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, Unit unit = Unit::bytes,
                               const WordKernel& kernel = default_kernel(),
                               std::size_t buffer_size = default_buffer_size, Layout layout = Layout::words);

} // namespace jumble
