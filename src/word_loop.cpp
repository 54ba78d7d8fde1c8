#include "word_loop.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"
#include "kernels/plain_letters.hpp"
#if JUMBLE_X86_64_KERNELS
#include "kernels/processor_features.hpp"
#endif
#include "unicode/plain_leads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jumble {

namespace {

// The longest start of a word that waits in the buffer for its next bytes:
// from decisive_prefix bytes on the word is jumbled at once and the rest
// passes straight through.
constexpr std::size_t max_carried = decisive_prefix - 1;

// How much of a long word is looked at before it is copied: a piece that
// stays in the first-level cache.
constexpr std::size_t passing_piece = 16 * 1024;

// A buffer larger than this is given back between a converter's pieces, so
// that converters that wait hold little memory.
constexpr std::size_t kept_input_room = 4 * 1024;

// A first letter longer than this is written out as it comes, since it
// never moves: the held word keeps only the letters that may.
constexpr std::size_t longest_held_first_letter = 64 * 1024;

// By letters, a run of ASCII at least this long goes through the word
// kernel: its words' letters are their bytes. A run is looked for a piece
// at a time, which the kernel then reads from the cache.
constexpr std::size_t ascii_run_minimum = 128;
constexpr std::size_t ascii_piece = 64 * 1024;

// By letters, after a stretch of ASCII alone this long, the words ahead
// are converted by the word kernel in place and only then checked to be
// ASCII (and given back if not): the kernel reads them from memory as it
// goes, where looking at them first would wait for them. The piece it is
// given doubles from the first size to the most while they are, so that
// text of other letters after a paragraph of ASCII costs little.
constexpr std::size_t ascii_ahead_after = 1024;
constexpr std::size_t ascii_ahead_first = 4 * 1024;
constexpr std::size_t ascii_ahead_most = 64 * 1024;

// By letters, the end of text is looked for this far ahead of a word that
// the plain letter kernel did not read, so that text of other letters takes
// one search a piece.
constexpr std::size_t end_of_text_piece = 4 * 1024;

constexpr unsigned char byte_order_mark[] = {0xEF, 0xBB, 0xBF};

// is_separator() as a table, one load for the loops by letters.
constexpr std::array<bool, 256> separator_table = [] {
    std::array<bool, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = is_separator(static_cast<unsigned char>(byte));
    return table;
}();

// How many bytes at the start of in[0, size) are ASCII: 64 at a time, then
// 32, eight, and one.
std::size_t ascii_length(const unsigned char* in, std::size_t size)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    const auto high_bits_in = [in](std::size_t at) {
        std::uint64_t bytes;
        std::memcpy(&bytes, in + at, 8);
        return bytes & high_bits;
    };
    std::size_t position = 0;
    while (position + 64 <= size &&
           (high_bits_in(position) | high_bits_in(position + 8) | high_bits_in(position + 16) |
            high_bits_in(position + 24) | high_bits_in(position + 32) | high_bits_in(position + 40) |
            high_bits_in(position + 48) | high_bits_in(position + 56)) == 0)
        position += 64;
    while (position + 32 <= size && (high_bits_in(position) | high_bits_in(position + 8) | high_bits_in(position + 16) |
                                     high_bits_in(position + 24)) == 0)
        position += 32;
    while (position + 8 <= size && high_bits_in(position) == 0)
        position += 8;
    while (position < size && in[position] < 0x80)
        ++position;
    return position;
}

// Whether in[0, size) is all ASCII: with SSE2, which every x86-64
// processor has, 64 bytes at a time, for words just converted in place.
bool all_ascii(const unsigned char* in, std::size_t size)
{
#if defined(__SSE2__)
    std::size_t position = 0;
    for (; position + 64 <= size; position += 64) {
        const auto at = [&](std::size_t offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + position + offset));
        };
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at(0), at(16)), _mm_or_si128(at(32), at(48)))) != 0)
            return false;
    }
    return ascii_length(in + position, size - position) == size - position;
#else
    return ascii_length(in, size) == size;
#endif
}

// The run of ASCII at in[position], by letters, as far as one piece.
struct AsciiRun {
    std::size_t end;
    // Where the words that the word kernel converts end: after the run's
    // last separator, so that the word after it, which may go on past the
    // run, is the loop's; the run's start for a run too short to be worth
    // the kernel's call. Every word that starts before `end` is in the same
    // run or shorter, so none of them needs to look again.
    std::size_t words_end;
};

AsciiRun ascii_run(const unsigned char* in, std::size_t position, std::size_t size)
{
    const std::size_t run_end = position + ascii_length(in + position, std::min(size - position, ascii_piece));
    if (run_end - position < ascii_run_minimum)
        return {run_end, position};
    std::size_t words_end = run_end;
    while (words_end > position && !is_separator(in[words_end - 1]))
        --words_end;
    return {run_end, words_end};
}

// The high bit of each of the eight bytes at `in` that is a separator.
// Each byte on its own, without carries between them: the low seven bits
// plus a constant sets the high bit from a threshold on.
inline std::uint64_t separators_of_eight(const unsigned char* in)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    std::uint64_t bytes;
    std::memcpy(&bytes, in, 8);
    const std::uint64_t low = bytes & ~high_bits;
    const std::uint64_t control = (low + 0x77 * ones) & ~(low + 0x72 * ones) & ~bytes & high_bits; // 09-0D
    const std::uint64_t other = bytes ^ (0x20 * ones);
    const std::uint64_t space = ~(((other & ~high_bits) + ~high_bits) | other) & high_bits;
    return control | space;
}

// Where the word that starts at in[0] ends in in[0, size): at the first
// separator, or at `size`. Eight bytes at a time, for the short words
// between letters, where a kernel's call costs more than the search; it may
// read up to seven bytes past `size`.
std::size_t short_word_end(const unsigned char* in, std::size_t size)
{
    for (std::size_t position = 0; position < size; position += 8) {
        if (const std::uint64_t separators = separators_of_eight(in + position))
            return std::min(size, position + static_cast<std::size_t>(std::countr_zero(separators)) / 8);
    }
    return size;
}

// The bytes of the letter that a byte opens, for the fast path's letters: 1
// for a byte of ASCII but the separators, 2 for a lead byte of
// plain_two_byte_leads (whose second byte is still to be checked), else 0.
constexpr std::array<std::uint8_t, 256> plain_letter_length = [] {
    std::array<std::uint8_t, 256> lengths{};
    for (unsigned byte = 0; byte < 0x80; ++byte)
        lengths[byte] = is_separator(static_cast<unsigned char>(byte)) ? 0 : 1;
    for (unsigned lead = 0xC0; lead < 0xE0; ++lead)
        lengths[lead] = (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0 ? 2 : 0;
    return lengths;
}();

// The letters of a word and where it ends in one pass, for most words of
// ASCII and of the alphabets of two bytes (Latin with accents, Greek,
// Cyrillic, ...): while each letter is one ASCII byte or a plain code point
// of two bytes, between two of which there is always a letter boundary, as
// the letter tables say (plain_leads.hpp). Records the starts of up to
// seven letters and returns where it stopped: at the seventh letter's
// start, at a separator or `size`, which end the word, or at the first byte
// of any other kind, whose letters are the scanner's to find. The byte at
// `size` is read but nothing is taken for granted of it: the range may lie
// in the caller's text.
[[gnu::always_inline]] inline std::size_t scan_plain_letters(const unsigned char* word, std::size_t size,
                                                             LetterStarts& starts)
{
    std::size_t position = 0;
    unsigned count = 0;
    while (position < size && count < LetterStarts::most) {
        // Branches on the length, not an addition of it: the next byte's
        // address is then known before the table is read.
        const unsigned length = plain_letter_length[word[position]];
        if (length == 1) {
            starts.at[count++] = position;
            position += 1;
        } else if (length == 2 && (word[position + 1] & 0xC0) == 0x80) {
            starts.at[count++] = position;
            position += 2;
        } else {
            break;
        }
    }
    if (position > size) {
        // A lead byte at the end, with what only looked like the rest of
        // its letter after it: the scanner's to find.
        --count;
        position = starts.at[count];
    }
    starts.count = count;
    return position;
}

} // namespace

// The range that the letters core converts: it ends at `size`, or sooner,
// at the first end_of_text, which is looked for only in what no pass over
// the bytes has read yet: in[0, checked) held none as it was read. `size`
// never moves below `checked`, so that no position a core has reached lies
// past it, whatever another thread writes meanwhile.
struct LetterRange {
    std::size_t size;
    bool text_ends; // the text ends at `size`
    std::size_t checked;

    // Looks for end_of_text in in[checked, to), to at most size: the text
    // ends at the first one.
    void check(const unsigned char* in, std::size_t to);
    // in[0, position) was read and held no end_of_text.
    void passed(std::size_t position) { checked = std::max(checked, position); }
};

void LetterRange::check(const unsigned char* in, std::size_t to)
{
    if (to <= checked)
        return;
    if (const void* stop = std::memchr(in + checked, end_of_text, to - checked)) {
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - in);
        text_ends = true;
        to = size;
    }
    checked = to;
}

// The room that stretches of plain letters go through, for a word kernel
// that has a plain letter kernel: the stretch's letters as bytes and the
// word kernel's output of them, each with kernel_slack on either side.
class PlainLetterRoom {
public:
    explicit PlainLetterRoom(const PlainLetterKernel& kernel) : kernel_(kernel) {}

    // The stretch at the start of in[0, size), mapped into mapped(), with
    // the two-byte letters of `pair`; or, where the first word holds a
    // plain lead byte of another pair, of that one.
    PlainLetterStretch stretch(const unsigned char* in, std::size_t size, unsigned& pair)
    {
        size = std::min(size, plain_letter_piece);
        PlainLetterStretch found = kernel_.map(in, size, pair, mapped());
        if (found.size == 0 && found.stopped < size) {
            // Read again only to choose the pair: the mapping reads it anew.
            const unsigned lead = in[found.stopped];
            if (lead >= 0xC0 && lead < 0xE0 && lead >> 1 != pair &&
                (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0) {
                pair = lead >> 1;
                found = kernel_.map(in, size, pair, mapped());
            }
        }
        return found;
    }

    const PlainLetterKernel& kernel() const { return kernel_; }
    unsigned char* mapped() { return bytes_.data() + kernel_slack; }
    unsigned char* jumbled() { return bytes_.data() + part + kernel_slack; }

private:
    static constexpr std::size_t part = kernel_slack + plain_letter_piece + kernel_slack;
    const PlainLetterKernel& kernel_;
    std::array<unsigned char, 2 * part> bytes_{}; // filled with zeros: the kernels read the slack
};

namespace {

// The one walk over the words of in[position, range.size) by letters, for
// the conversion and for the count of its draws alike. With a plain letter
// kernel, a stretch of words of plain letters goes to
// ascii_words(from, to) when it is all ASCII, which ends after a separator,
// or else, its letters made bytes, to mapped_words(from, to, mapped,
// mapped_size, pair), which ends with one too; without one, a run of ASCII long enough
// for the word kernel goes to ascii_words. Every other word goes to
// word(from, to, starts), with the starts of its first letters, up to
// letters_needed of them. After a long stretch of ASCII alone the next
// words go first to ascii_words_ahead(from, to), which converts those of
// in[from, to) that a separator ends if they are all ASCII and returns
// where they end, or else converts nothing and returns `from`. The end of
// text is looked for in what the plain letter kernel did not read
// (range.check). Returns where it stops: at range.size, or, unless the
// text ends there, at the start of a word that reaches it. The
// kernel_slack bytes after range.size are read.
template <unsigned letters_needed, class AsciiWords, class AsciiWordsAhead, class MappedWords, class Word>
[[gnu::always_inline]] inline std::size_t
walk_letter_words(const unsigned char* in, std::size_t position, LetterRange& range, PlainLetterRoom* plain_letters,
                  AsciiWords ascii_words, AsciiWordsAhead ascii_words_ahead, MappedWords mapped_words, Word word)
{
    std::size_t ascii_looked_at = 0; // no word before this starts a run for the kernel
    std::size_t plain_looked_at = 0; // nor a stretch of plain letters
    unsigned pair = 0;               // the lead pair of the last stretch's two-byte letters
    unsigned failed_stretches = 0;   // in a row: text of other letters is looked at less often
    bool ascii_ahead = false;        // whether the words ahead are likely all ASCII
    std::size_t ahead_piece = ascii_ahead_first;
    while (true) {
        while (position < range.size && separator_table[in[position]])
            ++position;
        range.passed(position);
        if (position == range.size)
            return position;
        const std::size_t size = range.size;
        if (plain_letters != nullptr) {
            if (ascii_ahead) {
                const std::size_t end = ascii_words_ahead(position, position + std::min(size - position, ahead_piece));
                // The kernel found no end_of_text before `end`.
                range.passed(end);
                if (end > position) {
                    position = end;
                    ahead_piece = std::min(2 * ahead_piece, ascii_ahead_most);
                    continue;
                }
                ascii_ahead = false;
                ahead_piece = ascii_ahead_first;
            }
            if (position >= plain_looked_at) {
                const PlainLetterStretch stretch = plain_letters->stretch(in + position, size - position, pair);
                // No stretch holds end_of_text, nor anything before where it stopped.
                range.passed(position + stretch.stopped);
                if (stretch.size > 0) {
                    if (stretch.has_two_byte_letters)
                        mapped_words(position, position + stretch.size, plain_letters->mapped(), stretch.mapped_size,
                                     pair);
                    else
                        ascii_words(position, position + stretch.size);
                    ascii_ahead = !stretch.has_two_byte_letters && stretch.size >= ascii_ahead_after;
                    position += stretch.size;
                    failed_stretches = 0;
                    continue;
                }
                plain_looked_at = position + stretch.stopped + (std::size_t{8} << std::min(failed_stretches, 7u));
                ++failed_stretches;
            }
        } else if (in[position] < 0x80 && position >= ascii_looked_at) {
            const AsciiRun run = ascii_run(in, position, size);
            if (run.words_end > position) {
                range.check(in, run.words_end);
                if (range.size < run.words_end)
                    continue; // the text ends in the run, which is looked at again up to there
                ascii_words(position, run.words_end);
                position = run.words_end;
                continue;
            }
            ascii_looked_at = run.end;
        }
        // The word's end, and the starts of its first letters, as many as
        // letters_needed or all there are.
        LetterStarts starts;
        const auto word_end_of = [&](std::size_t end) {
            const std::size_t plain = scan_plain_letters(in + position, end - position, starts);
            if (position + plain == end || separator_table[in[position + plain]])
                return position + plain;
            std::size_t scanned = plain;
            if (starts.count < letters_needed) {
                scanned = LetterScanner::scan_to_word_end(in + position, plain, end - position, starts);
                // Short of its seventh letter, the scanner stopped at the word's end.
                if (starts.count < LetterStarts::most)
                    return position + scanned;
            }
            if (position + scanned == end || separator_table[in[position + scanned]])
                return position + scanned;
            return position + scanned + short_word_end(in + position + scanned, end - position - scanned);
        };
        std::size_t word_end = word_end_of(size);
        if (word_end > range.checked) {
            range.check(in, std::min(size, std::max(word_end, range.checked + end_of_text_piece)));
            if (range.size < word_end) {
                if (range.size == position)
                    return position;
                word_end = word_end_of(range.size);
            }
        }
        if (word_end == range.size && !range.text_ends)
            return position;
        word(position, word_end, starts);
        position = word_end;
    }
}

// Whether in[0, size) opens with the byte order mark; `size` may cut it.
bool opens_with_byte_order_mark(const unsigned char* in, std::size_t size)
{
    return size >= sizeof byte_order_mark && std::memcmp(in, byte_order_mark, sizeof byte_order_mark) == 0;
}
} // namespace

// Gathers the output and hands it out in whole blocks, which a file takes
// faster than pieces of varying size. What is left of a block moves to the
// front only when the room behind it runs out, every few blocks; a held
// word longer than a round makes the room grow.
class WordStream::BlockWriter {
public:
    BlockWriter(std::size_t block, std::size_t round)
            : block_(block), round_(round), capacity_(4 * block + round + kernel_slack), bytes_(page_bytes(capacity_))
    {
    }

    // Room for `most` bytes and the kernel's slack.
    unsigned char* room(std::size_t most)
    {
        make_room(most);
        return bytes_.get() + end_;
    }
    void commit(std::size_t count) { end_ += count; }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        unsigned char* const to = room(count);
        std::memcpy(to, from, count);
        end_ += count;
        return to;
    }
    void append_space()
    {
        *room(1) = ' ';
        ++end_;
    }

    // Makes room for the next round, once what was handed out is gone.
    void make_room() { make_room(round_); }

    // Hands out the whole blocks not handed out yet, or with `everything`
    // all that is left.
    std::span<const unsigned char> hand_out(bool everything)
    {
        const std::size_t waiting = end_ - start_;
        const std::size_t count = everything ? waiting : waiting - waiting % block_;
        const std::span<const unsigned char> out{bytes_.get() + start_, count};
        start_ += count;
        return out;
    }

private:
    void make_room(std::size_t most)
    {
        if (capacity_ - kernel_slack - end_ >= most)
            return;
        std::memmove(bytes_.get(), bytes_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        if (capacity_ - kernel_slack - end_ < most) {
            const std::size_t capacity = std::max(2 * capacity_, end_ + most + kernel_slack);
            PageBytes bytes = page_bytes(capacity);
            std::memcpy(bytes.get(), bytes_.get(), end_);
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
    }

    std::size_t block_;
    std::size_t round_;
    std::size_t capacity_;
    // Not filled when allocated: a small text touches only the pages it uses.
    // From a page, as are the blocks handed out, which a file is written
    // from: the system copies from just before a page boundary slower.
    PageBytes bytes_;
    std::size_t start_ = 0; // the first byte not handed out yet
    std::size_t end_ = 0;
};
// Writes the output at the end of the caller's string, the kernel's included.
class WordStream::StringWriter {
public:
    explicit StringWriter(std::string& out) : out_(out) {}

    // The string grows by the room and the slack for the kernel to write
    // into (std::string has no way to grow without filling), then shrinks
    // back to what it wrote.
    unsigned char* room(std::size_t most)
    {
        start_ = out_.size();
        out_.resize(start_ + most + kernel_slack);
        return reinterpret_cast<unsigned char*>(out_.data()) + start_;
    }
    void commit(std::size_t count) { out_.resize(start_ + count); }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        const std::size_t at = out_.size();
        out_.append(reinterpret_cast<const char*>(from), count);
        return reinterpret_cast<unsigned char*>(out_.data()) + at;
    }
    void append_space() { out_.push_back(' '); }

private:
    std::string& out_;
    std::size_t start_ = 0;
};

// Writes the output into memory of the caller's that has room for all of
// it and the kernel's slack.
class WordStream::MemoryWriter {
public:
    explicit MemoryWriter(std::span<unsigned char> out) : out_(out) {}

    unsigned char* room(std::size_t /*most*/) { return out_.data() + size_; }
    void commit(std::size_t count) { size_ += count; }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        unsigned char* const to = out_.data() + size_;
        std::memcpy(to, from, count);
        size_ += count;
        return to;
    }
    void append_space() { out_[size_++] = ' '; }

    std::size_t size() const { return size_; }

private:
    std::span<unsigned char> out_;
    std::size_t size_ = 0;
};

WordStream::WordStream(const RandomSource& random, Unit unit, const WordKernel& kernel, std::size_t buffer_size,
                       Layout layout)
        : unit_(unit), layout_(layout), kernel_(kernel), plain_letter_kernel_(plain_letter_kernel_for(kernel)),
          buffer_size_(buffer_size), draws_(random)
{
}

template <class Output>
void WordStream::end_word(Output& output)
{
    // Kept, the separator that ends the word goes out with what follows.
    if (layout_ == Layout::words)
        output.append_space();
}

WordStream::~WordStream() = default;

void WordStream::reserve_input(std::size_t count)
{
    if (count <= input_room_)
        return;
    // Room before and after the text: the kernels look at bytes just outside
    // what they convert. Not filled when allocated, so that a small text
    // touches only the pages it uses; the room before is cleared here, the
    // room after the text on every round.
    const std::size_t room = std::min(std::max(count, 2 * input_room_), max_carried + buffer_size_);
    PageBytes bytes = buffer_bytes(kernel_slack + room + kernel_slack);
    std::memset(bytes.get(), 0, kernel_slack);
    if (waiting_ > 0)
        std::memcpy(bytes.get() + kernel_slack, input_, waiting_);
    input_bytes_ = std::move(bytes);
    input_ = input_bytes_.get() + kernel_slack;
    input_room_ = room;
}

void WordStream::release_input()
{
    if (input_room_ <= kept_input_room)
        return;
    // Kept alive until the bytes that wait are copied out of it.
    const PageBytes large = std::move(input_bytes_);
    input_room_ = 0;
    reserve_input(std::max(waiting_, std::size_t{1}));
}

std::span<unsigned char> WordStream::space()
{
    reserve_input(max_carried + buffer_size_);
    return {input_ + waiting_, buffer_size_};
}

template <class Output>
std::size_t WordStream::convert_range(const unsigned char* in, std::size_t size, Output& output)
{
    if (unit_ == Unit::bytes) // each bytes core finds the end of text
        return layout_ == Layout::kept ? convert_bytes_kept(in, size, output) : convert_bytes(in, size, output);
    // By letters the text ends at the first end_of_text; nothing after it
    // is looked at. The core looks for it as it goes, where the plain
    // letter kernel does not.
    LetterRange range{size, ended_, 0};
    std::size_t position = 0;
    if (at_text_start_) {
        range.check(in, std::min(size, sizeof byte_order_mark));
        ended_ = range.text_ends;
        const std::size_t seen = std::min(range.size, sizeof byte_order_mark);
        if (!ended_ && seen < sizeof byte_order_mark && std::memcmp(in, byte_order_mark, seen) == 0)
            return size; // waits for the rest of what may be the mark
        at_text_start_ = false;
        if (opens_with_byte_order_mark(in, range.size)) {
            output.append(in, sizeof byte_order_mark);
            position = sizeof byte_order_mark;
        }
    }
    if (held_.active || inside_long_word_) {
        // The word that goes on, up to its end, is the cores' to write
        // first.
        range.check(in, std::min(size, kernel_.find_word_end(in + position, size - position) + position + 1));
        ended_ = range.text_ends;
    }
    return layout_ == Layout::kept ? convert_letters_kept(in, position, range, output)
                                   : convert_letters(in, position, range, output);
}

template <class Output>
std::size_t WordStream::pass_long_word(const unsigned char* in, std::size_t size, Output& output)
{
    // An end_of_text that ends the word is the caller's to find next.
    // Found a piece at a time, so that the copy reads from the cache.
    std::size_t word_end = 0;
    while (word_end < size) {
        const std::size_t piece = std::min(passing_piece, size - word_end);
        const std::size_t found = kernel_.find_word_end(in + word_end, piece);
        output.append(in + word_end, found);
        word_end += found;
        if (found < piece)
            break;
    }
    if (word_end < size || ended_) {
        end_word(output);
        inside_long_word_ = false;
    }
    return word_end;
}

template <class Output>
std::size_t WordStream::convert_bytes_copied(const unsigned char* in, std::size_t size, Output& output)
{
    const std::unique_ptr<unsigned char[]> copy = unfilled_bytes(kernel_slack + size + kernel_slack);
    std::memset(copy.get(), 0, kernel_slack);
    std::memcpy(copy.get() + kernel_slack, in, size);
    std::memset(copy.get() + kernel_slack + size, 0, kernel_slack);
    return convert_bytes(copy.get() + kernel_slack, size, output);
}

template <class Output>
std::size_t WordStream::convert_bytes(const unsigned char* in, std::size_t size, Output& output)
{
    const std::size_t position = inside_long_word_ ? pass_long_word(in, size, output) : 0;

    // The words and their spaces take no more room than their text.
    unsigned char* const out = output.room(size - position);
    std::size_t out_size = 0;
    std::size_t tail = kernel_.convert_complete_words(in + position, size - position, out, out_size, draws_);
    if (tail == end_of_text_inside) {
        // The kernel only tells that the byte is there: the text ends at it,
        // once per run, so finding it is left to memchr. In the caller's
        // memory another thread may have changed the bytes since the kernel
        // read them: then memchr finds none, or the kernel a new one before
        // it, and the rest of the range is converted from a copy of it,
        // which nothing changes. Nothing is written and no draw taken until
        // then.
        const auto* stop = static_cast<const unsigned char*>(std::memchr(in + position, end_of_text, size - position));
        if (stop != nullptr)
            tail = kernel_.convert_complete_words(in + position, static_cast<std::size_t>(stop - (in + position)), out,
                                                  out_size, draws_);
        if (stop == nullptr || tail == end_of_text_inside) {
            output.commit(out_size); // nothing, which gives the room back
            return convert_bytes_copied(in + position, size - position, output);
        }
        size = static_cast<std::size_t>(stop - in);
        ended_ = true;
    }
    output.commit(out_size);
    tail += position;
    // The word that runs to the end, which no window of the kernel's went
    // over: most often a few bytes, a whole block inside a long word.
    if (const void* stop = std::memchr(in + tail, end_of_text, size - tail)) {
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - in);
        ended_ = true;
    }
    const std::size_t tail_length = size - tail;
    if (!ended_ && tail_length < decisive_prefix)
        return tail_length;
    if (tail_length > 0) {
        unsigned char* const word = output.append(in + tail, tail_length);
        if (tail_length >= 4)
            exchange_bytes({word, std::min(tail_length, decisive_prefix)}, take_draw(draws_));
        if (ended_)
            output.append_space();
        else
            inside_long_word_ = true;
    }
    return 0;
}

namespace {

std::uint64_t separator_bits(const unsigned char* in);

// Copies in[block, block + 64) to out, or as much as there is before
// `size`, and returns bit i set where the copy's byte block + i is a byte
// of a word; none from `size` on. With SSE2, which every x86-64 processor
// has, sixteen bytes at a time, the bits from the very bytes stored;
// elsewhere the eight-byte way of count_draws, on the copy.
inline std::uint64_t copy_word_bits(const unsigned char* in, unsigned char* out, std::size_t block, std::size_t size)
{
    if (block >= size)
        return 0;
    const std::size_t count = std::min<std::size_t>(size - block, 64);
    unsigned char last[64] = {};
    const unsigned char* from = in + block;
    if (count < 64) {
        std::memcpy(last, from, count);
        from = last;
    }
    std::uint64_t separators = 0;
#if defined(__SSE2__)
    unsigned char* const to = count < 64 ? last : out + block;
    for (unsigned part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * part));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * part), bytes);
        // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
        const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(0x04)), offset);
        const __m128i found = _mm_or_si128(control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x20)));
        separators |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(found))} << (16 * part);
    }
    if (count < 64)
        std::memcpy(out + block, last, count);
#else
    std::memcpy(out + block, from, count);
    separators = separator_bits(count < 64 ? last : out + block);
#endif
    return count < 64 ? ~separators & ~(~std::uint64_t{0} << count) : ~separators;
}

// For bytes 1 to 4 of a word, read as one 32-bit number: the lanes that take
// the byte after them, by the draw (bit 0), whether the word has six bytes
// or more (bit 1) and seven or more (bit 2): the rule's table as masks.
constexpr std::uint32_t bytes_taking_the_next[8] = {
    0,      0xFF,       // four or five bytes: none, or bytes 1 and 2
    0xFF00, 0xFF,       // six: bytes 2 and 3, or 1 and 2
    0,      0,          // (seven or more bytes always have six)
    0xFF00, 0x00FF00FF, // seven or more: bytes 2 and 3, or 1 and 2 and 3 and 4
};

// Copies in[0, size) to out, every word of it jumbled, with draws from
// `draws`; a word that reaches `size` ends there. 64 bytes at a time: each
// word of four or more bytes is a run of bytes that start four word bytes,
// and its length is known from the runs that start six and seven. Each
// position comes from the bytes copied, so that bytes of the caller's that
// change meanwhile change only what is written. Writes nothing outside
// out[0, size).
void copy_jumbling_words(const unsigned char* in, std::size_t size, unsigned char* out, DrawQueue& draws)
{
    std::uint64_t words = copy_word_bits(in, out, 0, size);
    std::uint64_t previous_top = 0; // whether the last byte before starts four
    for (std::size_t block = 0; block < size; block += 64) {
        // Copied before the exchanges of this block, which may reach into it.
        const std::uint64_t next = copy_word_bits(in, out, block + 64, size);
        // Bit i where byte i + shift is a word byte.
        const auto from = [&](unsigned shift) { return words >> shift | next << (64 - shift); };
        const std::uint64_t four = words & from(1) & from(2) & from(3);
        const std::uint64_t six = four & from(4) & from(5);
        const std::uint64_t seven = six & from(6);
        std::uint64_t starts = four & ~(four << 1 | previous_top);
        previous_top = four >> 63;
        if (starts != 0) {
            ensure_draws<64>(draws, refill_scalar);
            const std::uint64_t upcoming = upcoming_draws(draws.words.data(), draws.position);
            unsigned taken = 0;
            do {
                const unsigned at = static_cast<unsigned>(std::countr_zero(starts));
                starts &= starts - 1;
                const unsigned kind =
                    static_cast<unsigned>((upcoming >> taken & 1) | (six >> at & 1) << 1 | (seven >> at & 1) << 2);
                ++taken;
                // No branch on the draw, which is as good as random.
                unsigned char* const moving = out + block + at + 1;
                const std::uint32_t taking = bytes_taking_the_next[kind];
                std::uint32_t bytes;
                std::memcpy(&bytes, moving, 4);
                bytes = (bytes & ~(taking | taking << 8)) | ((bytes >> 8) & taking) | ((bytes << 8) & taking << 8);
                std::memcpy(moving, &bytes, 4);
            } while (starts != 0);
            draws.position += taken;
        }
        words = next;
    }
}

// The same up to the first end_of_text, returning where that is or `size`:
// through the kernel's own way where it has one.
std::size_t copy_jumbling_words(const WordKernel& kernel, const unsigned char* in, std::size_t size, unsigned char* out,
                                DrawQueue& draws)
{
    if (kernel.copy_jumbling_words != nullptr)
        return kernel.copy_jumbling_words(in, size, out, draws);
    if (const void* stop = std::memchr(in, end_of_text, size))
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - in);
    copy_jumbling_words(in, size, out, draws);
    return size;
}

} // namespace

template <class Output>
std::size_t WordStream::convert_bytes_kept(const unsigned char* in, std::size_t size, Output& output)
{
    const std::size_t position = inside_long_word_ ? pass_long_word(in, size, output) : 0;
    // A word that reaches the end shorter than decisive_prefix waits for
    // the rest of it, and for an end of text in it to be found then.
    std::size_t end = size;
    if (!ended_) {
        std::size_t start = size;
        while (start > position && size - start < decisive_prefix && !is_separator(in[start - 1]))
            --start;
        if (size - start < decisive_prefix)
            end = start;
    }
    unsigned char* const out = output.room(end - position);
    const std::size_t stop = position + copy_jumbling_words(kernel_, in + position, end - position, out, draws_);
    if (stop < end) {
        // The text ends at the end_of_text there.
        output.commit(stop - position);
        ended_ = true;
        inside_long_word_ = false;
        return 0;
    }
    output.commit(end - position);
    if (end > position) // else the long word, if any, goes on
        inside_long_word_ = !ended_ && end == size && !is_separator(out[end - position - 1]);
    return size - end;
}

namespace {

// Copies [from, from + count) to `to`; with `readable_past_end`, sixteen
// bytes at a time, reading and writing up to 15 bytes past both.
template <bool readable_past_end>
inline void copy_letters(unsigned char* to, const unsigned char* from, std::size_t count)
{
    if constexpr (readable_past_end) {
        std::memcpy(to, from, 16);
        for (std::size_t i = 16; i < count; i += 16)
            std::memcpy(to + i, from + i, 16);
    } else {
        std::memcpy(to, from, count);
    }
}

} // namespace

namespace {

// For letters 1 to 4 of one or two bytes each, read as one 64-bit number
// from the second letter on: the lanes that take the letter after them, by
// the Exchange.
static_assert(std::endian::native == std::endian::little, "the lanes are counted from the lowest byte");
static_assert(static_cast<unsigned>(Exchange::first_pair) == 1 && static_cast<unsigned>(Exchange::both_pairs) == 2 &&
              static_cast<unsigned>(Exchange::middle_pair) == 3);
constexpr std::uint64_t lanes_taking_the_next[2][4] = {{0, 0xFF, 0x00FF00FF, 0xFF00},
                                                       {0, 0xFFFF, 0x0000FFFF0000FFFF, 0xFFFF0000}};

} // namespace

template <bool readable_past_end>
[[gnu::always_inline]] inline std::size_t
WordStream::write_jumbled_letters(std::span<const unsigned char> word, const LetterStarts& starts, unsigned char* out)
{
    const unsigned char* const in = word.data();
    const std::size_t size = word.size();
    if constexpr (readable_past_end) {
        // Most words take two copies or one: no branch on their length.
        std::memcpy(out, in, 16);
        std::memcpy(out + 16, in + 16, 16);
        for (std::size_t i = 32; i < size; i += 16)
            std::memcpy(out + i, in + i, 16);
    } else {
        copy_letters<false>(out, in, size);
    }
    const unsigned count = starts.count;
    if (count < 4)
        return size;
    const Exchange exchange = exchange_for(count, take_draw(draws_));
    const std::size_t* const at = starts.at;
    const auto end_of = [&](unsigned letter) { return letter + 1 < count ? at[letter + 1] : size; };
    // Most often the letters that may move are all of one length, one or
    // two bytes: then the exchanges are those of lanes of a number, with no
    // branch on the draw.
    const std::size_t length = at[2] - at[1];
    bool even = length <= 2;
    for (unsigned letter = 2; letter < std::min(count, 5u); ++letter)
        even &= end_of(letter) - at[letter] == length;
    if (even) {
        const std::uint64_t taking = lanes_taking_the_next[length - 1][static_cast<unsigned>(exchange)];
        const unsigned lane = 8 * static_cast<unsigned>(length);
        std::uint64_t letters;
        // From the text where it may be read past the word, which spares a
        // wait for the copy just made.
        std::memcpy(&letters, (readable_past_end ? in : out) + at[1], 8);
        letters = (letters & ~(taking | taking << lane)) | ((letters >> lane) & taking) |
                  ((letters << lane) & taking << lane);
        std::memcpy(out + at[1], &letters, 8);
        return size;
    }
    if (exchange == Exchange::none)
        return size;
    // Each letter where it goes, in order from the front, so that what a
    // copy writes past its letter the next one writes over; then the rest
    // of the word as it stands.
    const auto put = [&](std::size_t to, unsigned letter) {
        const std::size_t letter_length = end_of(letter) - at[letter];
        copy_letters<readable_past_end>(out + to, in + at[letter], letter_length);
        return to + letter_length;
    };
    std::size_t next;
    if (exchange == Exchange::middle_pair) {
        next = put(put(at[2], 3), 2);
    } else {
        next = put(put(at[1], 2), 1);
        if (exchange == Exchange::both_pairs)
            next = put(put(next, 4), 3);
    }
    copy_letters<readable_past_end>(out + next, in + next, size - next);
    return size;
}

void WordStream::HeldBytes::append(const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        if (blocks_.empty() || blocks_.back().size == blocks_.back().room) {
            // Each block as large as the word so far, from a piece up to
            // 64 KiB: a short word takes one small block, a long one adds
            // little to itself.
            Block block;
            block.room = std::clamp(size_, HeldWord::piece, std::size_t{64 * 1024});
            block.bytes = unfilled_bytes(block.room);
            blocks_.push_back(std::move(block));
        }
        Block& block = blocks_.back();
        const std::size_t part = std::min(count, block.room - block.size);
        std::memcpy(block.bytes.get() + block.size, bytes, part);
        block.size += part;
        size_ += part;
        bytes += part;
        count -= part;
    }
}

void WordStream::HeldBytes::copy_out(std::size_t from, std::size_t count, unsigned char* to) const
{
    from += front_;
    for (const Block& block : blocks_) {
        if (count == 0)
            return;
        if (from >= block.size) {
            from -= block.size;
            continue;
        }
        const std::size_t part = std::min(count, block.size - from);
        std::memcpy(to, block.bytes.get() + from, part);
        to += part;
        count -= part;
        from = 0;
    }
}

void WordStream::HeldBytes::drop_front(std::size_t count)
{
    size_ -= count;
    front_ += count;
    std::size_t whole = 0;
    while (whole < blocks_.size() && front_ >= blocks_[whole].size && blocks_[whole].size == blocks_[whole].room) {
        front_ -= blocks_[whole].size;
        ++whole;
    }
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void WordStream::HeldBytes::clear()
{
    blocks_ = std::vector<Block>();
    front_ = size_ = 0;
}

namespace {

// Calls copy(from, count) for the parts of a word of `size` bytes whose
// first letters start at `starts`, in the order that `exchange` writes
// them.
template <class Copy>
void for_each_jumbled_part(const LetterStarts& starts, std::size_t size, Exchange exchange, Copy copy)
{
    const std::size_t* const at = starts.at;
    const auto letter = [&](unsigned index) {
        const std::size_t end = index + 1 < starts.count ? at[index + 1] : size;
        copy(at[index], end - at[index]);
    };
    const auto rest_from = [&](std::size_t from) { copy(from, size - from); };
    switch (exchange) {
    case Exchange::none:
        rest_from(0);
        return;
    case Exchange::first_pair:
        copy(0, at[1]), letter(2), letter(1);
        rest_from(at[3]);
        return;
    case Exchange::both_pairs:
        copy(0, at[1]), letter(2), letter(1), letter(4), letter(3);
        rest_from(at[5]);
        return;
    case Exchange::middle_pair:
        copy(0, at[2]), letter(3), letter(2);
        rest_from(at[4]);
        return;
    }
}

} // namespace

template <class Output>
void WordStream::write_held_word(Output& output)
{
    HeldWord& held = held_;
    const std::size_t size = held.bytes.size();
    const Exchange exchange =
        held.starts.count < 4 ? Exchange::none : exchange_for(held.starts.count, take_draw(draws_));
    unsigned char* const out = output.room(size);
    std::size_t written = 0;
    for_each_jumbled_part(held.starts, size, exchange, [&](std::size_t from, std::size_t count) {
        held.bytes.copy_out(from, count, out + written);
        written += count;
    });
    output.commit(size);
    held.bytes.clear();
    held.active = false;
}

template <class Output>
std::size_t WordStream::continue_held_word(const unsigned char* in, std::size_t position, std::size_t size,
                                           Output& output)
{
    HeldWord& held = held_;
    const std::size_t word_end = position + kernel_.find_word_end(in + position, size - position);
    const bool word_ends = word_end < size || ended_;
    while (true) {
        // The window moves on to the scanner's position.
        const std::size_t scanned = held.scanner.position();
        const std::size_t kept = held.window_size - scanned;
        std::memmove(held.window.data(), held.window.data() + scanned, kept);
        held.window_size = kept;
        held.window_start += scanned;
        held.scanner.drop_front(scanned);
        if (held.starts.count == 1 && held.window_start > longest_held_first_letter) {
            // All of it before the window is the first letter, which stays
            // where it is.
            const std::size_t first = held.window_start;
            held.bytes.copy_out(0, first, output.room(first));
            output.commit(first);
            held.bytes.drop_front(first);
            held.window_start = 0;
        }
        const std::size_t piece = std::min(HeldWord::piece, word_end - position);
        held.bytes.append(in + position, piece);
        std::memcpy(held.window.data() + kept, in + position, piece);
        held.window_size += piece;
        position += piece;
        const unsigned found = held.starts.count;
        held.scanner.scan(held.window.data(), held.window_size, word_ends && position == word_end, held.starts);
        for (unsigned letter = found; letter < held.starts.count; ++letter)
            held.starts.at[letter] += held.window_start;
        if (held.starts.count == LetterStarts::most)
            break;
        if (position == word_end) {
            if (!word_ends)
                return position;
            break;
        }
    }
    write_held_word(output);
    if (position < word_end || !word_ends) {
        // Its letters that move are out: the rest passes through.
        inside_long_word_ = true;
        return position + pass_long_word(in + position, size - position, output);
    }
    end_word(output);
    return position;
}

template <class Output>
std::size_t WordStream::go_on_with_word(const unsigned char* in, std::size_t position, std::size_t size, Output& output)
{
    if (held_.active)
        return continue_held_word(in, position, size, output);
    if (inside_long_word_)
        return position + pass_long_word(in + position, size - position, output);
    return position;
}

template <class Output>
void WordStream::hold_word(const unsigned char* in, std::size_t position, std::size_t size, Output& output)
{
    held_.active = true;
    held_.scanner = LetterScanner();
    held_.starts = LetterStarts();
    held_.window_size = held_.window_start = 0;
    continue_held_word(in, position, size, output);
}

template <class Output>
std::size_t WordStream::convert_letters(const unsigned char* in, std::size_t position, LetterRange& range,
                                        Output& output)
{
    position = go_on_with_word(in, position, range.size, output);
    range.passed(position);

    // The words and their spaces take no more room than their text, but
    // for a space after a word that the end of the text ends.
    unsigned char* const out = output.room(range.size - position + 1);
    std::size_t out_size = 0;
    if (!plain_letters_ && plain_letter_kernel_ != nullptr)
        plain_letters_ = std::make_unique<PlainLetterRoom>(*plain_letter_kernel_);
    const std::size_t rest = walk_letter_words<LetterStarts::most>(
        in, position, range, plain_letters_.get(),
        [&](std::size_t from, std::size_t to) {
            // The range ends in a separator, and held no end of text as the
            // plain letter kernel or memchr read it: only bytes changed by
            // another thread since make the kernel stop short, and then
            // their words are left out, nothing more.
            kernel_.convert_complete_words(in + from, to - from, out, out_size, draws_);
        },
        [&](std::size_t from, std::size_t to) {
            // The words converted first, then their bytes looked at in the
            // cache: any that is not ASCII, read then or by another thread
            // since, gives the output and the draws back.
            const DrawQueue draws_before = draws_;
            const std::size_t out_before = out_size;
            const std::size_t end = kernel_.convert_complete_words(in + from, to - from, out, out_size, draws_);
            if (end != end_of_text_inside && end > 0 && all_ascii(in + from, end))
                return from + end;
            draws_ = draws_before;
            out_size = out_before;
            return from;
        },
        [&](std::size_t, std::size_t, const unsigned char* mapped, std::size_t mapped_size, unsigned pair) {
            // Words that end in a separator, in memory of our own.
            PlainLetterRoom& room = *plain_letters_;
            std::size_t jumbled_size = 0;
            kernel_.convert_complete_words(mapped, mapped_size, room.jumbled(), jumbled_size, draws_);
            out_size += room.kernel().expand(room.jumbled(), jumbled_size, pair, out + out_size);
        },
        [&](std::size_t from, std::size_t to, const LetterStarts& starts) {
            out_size += write_jumbled_letters<true>({in + from, to - from}, starts, out + out_size);
            out[out_size++] = ' ';
        });
    output.commit(out_size);
    ended_ = range.text_ends;
    if (rest < range.size)
        hold_word(in, rest, range.size, output); // it may go on in the next range
    return 0;
}

template <class Output>
std::size_t WordStream::convert_letters_kept(const unsigned char* in, std::size_t position, LetterRange& range,
                                             Output& output)
{
    position = go_on_with_word(in, position, range.size, output);
    range.passed(position);

    unsigned char* const out = output.room(range.size - position);
    std::size_t out_size = 0;
    std::size_t copied = position; // in[position, copied) is out
    const auto copy_up_to = [&](std::size_t end) {
        copy_letters<true>(out + out_size, in + copied, end - copied);
        out_size += end - copied;
        copied = end;
    };
    if (!plain_letters_ && plain_letter_kernel_ != nullptr)
        plain_letters_ = std::make_unique<PlainLetterRoom>(*plain_letter_kernel_);
    const std::size_t rest = walk_letter_words<LetterStarts::most>(
        in, position, range, plain_letters_.get(),
        [&](std::size_t, std::size_t to) {
            copy_jumbling_words(kernel_, in + copied, to - copied, out + out_size, draws_);
            out_size += to - copied;
            copied = to;
        },
        [](std::size_t from, std::size_t) { return from; }, // each stretch looked at first
        [&](std::size_t from, std::size_t to, const unsigned char* mapped, std::size_t mapped_size, unsigned pair) {
            // The separators before the stretch as they are; its letters
            // jumbled as bytes in memory of our own, then made UTF-8 again
            // with its separators, which take as many bytes as in the text.
            copy_up_to(from);
            PlainLetterRoom& room = *plain_letters_;
            copy_jumbling_words(kernel_, mapped, mapped_size, room.jumbled(), draws_);
            out_size += room.kernel().expand(room.jumbled(), mapped_size, pair, out + out_size);
            copied = to;
        },
        [&](std::size_t from, std::size_t to, const LetterStarts& starts) {
            // Most often one separator, written as the layout of words
            // writes its space.
            if (from - copied == 1)
                out[out_size++] = in[copied];
            else
                copy_up_to(from);
            out_size += write_jumbled_letters<true>({in + from, to - from}, starts, out + out_size);
            copied = to;
        });
    copy_up_to(rest);
    output.commit(out_size);
    ended_ = range.text_ends;
    if (rest < range.size)
        hold_word(in, rest, range.size, output); // it may go on in the next range
    return 0;
}

template <class Output>
void WordStream::convert_waiting(Output& output)
{
    reserve_input(std::max(waiting_, std::size_t{1}));
    std::memset(input_ + waiting_, 0, kernel_slack);
    const std::size_t carried = convert_range(input_, waiting_, output);
    std::memmove(input_, input_ + waiting_ - carried, carried);
    waiting_ = carried;
}

std::span<const unsigned char> WordStream::convert(std::size_t count, bool last)
{
    if (!output_)
        // A round's words with their spaces take no more room than its
        // text, but for a space after a long word and one after the last.
        output_ = std::make_unique<BlockWriter>(buffer_size_, max_carried + buffer_size_ + 2);
    output_->make_room();
    ended_ = last;
    waiting_ += count;
    convert_waiting(*output_);
    return output_->hand_out(ended_);
}

template <class Output>
void WordStream::gather(std::span<const unsigned char> bytes, Output& output)
{
    while (!ended_ && !bytes.empty()) {
        const std::size_t room = max_carried + buffer_size_ - waiting_;
        const std::size_t count = std::min(room, bytes.size());
        reserve_input(waiting_ + count);
        std::memcpy(input_ + waiting_, bytes.data(), count);
        // Looked for in the copy, which no one else changes.
        const bool holds_end = std::memchr(input_ + waiting_, end_of_text, count) != nullptr;
        waiting_ += count;
        bytes = bytes.subspan(count);
        ended_ = holds_end;
        if (count == room || holds_end)
            convert_waiting(output);
    }
}

namespace {

// The first bytes of a large piece go through the buffer, so that the part
// converted where it lies has kernel_slack bytes of the piece before it,
// even from the start of a word carried over; its last kernel_slack bytes
// go through the buffer too.
constexpr std::size_t in_place_start = kernel_slack + max_carried;

// Below this a piece is cheaper to copy than to convert in three parts.
constexpr std::size_t in_place_minimum = 16 * 1024;

} // namespace

template <class Output>
void WordStream::convert_piece_into(std::span<const unsigned char> piece, bool last, Output& output)
{
    if (piece.size() >= in_place_minimum) {
        gather(piece.first(in_place_start), output);
        if (!ended_)
            convert_waiting(output);
        if (!ended_) {
            // The word start that waits, a few bytes, lies in the piece too.
            std::size_t start = in_place_start - waiting_;
            waiting_ = 0;
            const std::size_t end = piece.size() - kernel_slack;
            // Rounds of a buffer each, so that the output is still in the
            // cache when the kernel writes over its filling.
            while (!ended_ && end - start >= decisive_prefix) {
                const std::size_t round_end = std::min(start + buffer_size_, end);
                start = round_end - convert_range(piece.data() + start, round_end - start, output);
            }
            piece = piece.subspan(start);
        }
    }
    gather(piece, output);
    if (!ended_) {
        // Every word that the piece finishes goes out now.
        ended_ = last;
        if (waiting_ > 0 || last)
            convert_waiting(output);
    }
    if (!ended_)
        release_input();
}

void WordStream::convert_piece(std::span<const unsigned char> piece, bool last, std::string& out)
{
    StringWriter output(out);
    convert_piece_into(piece, last, output);
}

std::size_t WordStream::convert_piece(std::span<const unsigned char> piece, bool last, std::span<unsigned char> out)
{
    MemoryWriter output(out);
    convert_piece_into(piece, last, output);
    return output.size();
}

namespace {

// Bit i set where in[i] is a separator, for in[0, 64): the high bits of
// each eight bytes gathered by a product whose partial products all fall on
// bits of their own.
std::uint64_t separator_bits(const unsigned char* in)
{
    constexpr std::uint64_t gather_high_bits = 0x0002040810204081u;
    std::uint64_t bits = 0;
    for (unsigned group = 0; group < 8; ++group)
        bits |= ((separators_of_eight(in + 8 * group) * gather_high_bits) >> 56) << (8 * group);
    return bits;
}

// The words of four bytes or more in in[0, size), which ends where a word
// does: 64 bytes at a time, each such word being a run of bytes that start
// four word bytes. Always inlined, so that the copy below built for popcnt
// counts with the instruction.
[[gnu::always_inline]] inline std::uint64_t count_long_byte_words(const unsigned char* in, std::size_t size)
{
    // Bit i set where byte `block + i` is a byte of a word; none past `size`.
    const auto word_bits = [&](std::size_t block) -> std::uint64_t {
        if (block >= size)
            return 0;
        const std::uint64_t bits = ~separator_bits(in + block);
        return size - block >= 64 ? bits : bits & ~(~std::uint64_t{0} << (size - block));
    };
    std::uint64_t count = 0;
    std::uint64_t words = word_bits(0);
    std::uint64_t previous_top = 0; // whether the last byte before starts four
    for (std::size_t block = 0; block < size; block += 64) {
        const std::uint64_t next = word_bits(block + 64);
        const std::uint64_t four =
            words & (words >> 1 | next << 63) & (words >> 2 | next << 62) & (words >> 3 | next << 61);
        count += static_cast<std::uint64_t>(std::popcount(four & ~(four << 1 | previous_top)));
        previous_top = four >> 63;
        words = next;
    }
    return count;
}

#if JUMBLE_X86_64_KERNELS
// Built for the baseline x86-64, std::popcount calls libgcc's count of bits,
// about a fifth of the time of the conversion by bytes on the helpers; the
// same loop built for popcnt runs where the processor has it (cpuid leaf 1,
// ECX bit 23), as the kernels run where their instructions are.
[[gnu::target("popcnt")]] std::uint64_t count_long_byte_words_with_popcnt(const unsigned char* in, std::size_t size)
{
    return count_long_byte_words(in, size);
}

std::uint64_t count_long_byte_words_here(const unsigned char* in, std::size_t size)
{
    static const bool has_popcnt = ((read_processor_identification().leaf1_ecx >> 23) & 1u) != 0;
    return has_popcnt ? count_long_byte_words_with_popcnt(in, size) : count_long_byte_words(in, size);
}
#else
std::uint64_t count_long_byte_words_here(const unsigned char* in, std::size_t size)
{
    return count_long_byte_words(in, size);
}
#endif

} // namespace

std::uint64_t count_draws(const unsigned char* in, std::size_t size, Unit unit, bool at_text_start,
                          const WordKernel& kernel)
{
    if (unit == Unit::bytes)
        return count_long_byte_words_here(in, size);
    const std::size_t position = at_text_start && opens_with_byte_order_mark(in, size) ? sizeof byte_order_mark : 0;
    std::uint64_t count = 0;
    const PlainLetterKernel* const plain_letter_kernel = plain_letter_kernel_for(kernel);
    // On the stack: the helpers that count may not allocate.
    std::optional<PlainLetterRoom> plain_letters;
    if (plain_letter_kernel != nullptr)
        plain_letters.emplace(*plain_letter_kernel);
    // The words as the conversion walks them; a word takes a draw from its
    // fourth letter on.
    // The text holds no end_of_text to look for.
    LetterRange range{size, true, size};
    walk_letter_words<4>(
        in, position, range, plain_letters ? &*plain_letters : nullptr,
        [&](std::size_t from, std::size_t to) { count += count_long_byte_words_here(in + from, to - from); },
        [](std::size_t from, std::size_t) { return from; }, // each stretch looked at first
        [&](std::size_t, std::size_t, const unsigned char* mapped, std::size_t mapped_size, unsigned) {
            count += count_long_byte_words_here(mapped, mapped_size);
        },
        [&](std::size_t, std::size_t, const LetterStarts& starts) { count += starts.count >= 4; });
    return count;
}

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, Unit unit,
                               const WordKernel& kernel, std::size_t buffer_size, Layout layout)
{
    ConversionResult result;
    WordStream stream(random, unit, kernel, buffer_size, layout);
    while (!stream.ended()) {
        const ReadResult got = source.read(stream.space());
        result.read_failed = got.failed;
        const std::span<const unsigned char> ready = stream.convert(got.count, got.failed || got.count == 0);
        for (std::size_t written = 0; written < ready.size() && !result.write_failed; written += buffer_size)
            result.write_failed = !sink.write(ready.subspan(written, std::min(buffer_size, ready.size() - written)));
        if (result.write_failed)
            break;
    }
    if (!sink.close())
        result.write_failed = true;
    return result;
}

} // namespace jumble
