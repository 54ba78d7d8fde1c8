#include "letters.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "jumble/jumble_word.hpp"

namespace jumble {
namespace {

using namespace unicode;

// The rules work on a state between two code points that packs what the
// boundary before the next one depends on: the grapheme break of the one
// before (bits 0-3), how far an emoji sequence has come (bits 4-5), whether
// an odd run of regional indicators ends there (bit 6), and how far an Indic
// conjunct has come (bits 7-8). After a plain code point (Other, not
// pictographic, no conjunct part) every field is 0. The scanner runs on the
// numbers that reachable_states() below gives the states the rules reach.
constexpr unsigned emoji_shift = 4;
constexpr std::uint32_t emoji_mask = 3u << emoji_shift;
constexpr std::uint32_t emoji_pictograph = 1u << emoji_shift; // pictograph, then extenders
constexpr std::uint32_t emoji_joined = 2u << emoji_shift;     // ... then a zero width joiner
constexpr std::uint32_t odd_regional_indicators = 1u << 6;
constexpr unsigned conjunct_state_shift = 7;
constexpr std::uint32_t conjunct_state_mask = 3u << conjunct_state_shift;
constexpr std::uint32_t conjunct_consonant_seen = 1u << conjunct_state_shift; // consonant, then extenders
constexpr std::uint32_t conjunct_linked = 2u << conjunct_state_shift;         // ... with a linker among them

constexpr std::uint16_t bit(unsigned grapheme_break) { return static_cast<std::uint16_t>(1u << grapheme_break); }

// For each grapheme break before, the grapheme breaks after it that join it
// with no boundary between them, by the rules that look at the pair alone.
constexpr std::array<std::uint16_t, 16> joined_pairs = [] {
    std::array<std::uint16_t, 16> joined{};
    const std::uint16_t line_ends_and_controls = bit(cr) | bit(lf) | bit(control);
    for (unsigned before = 0; before < 16; ++before) {
        if (bit(before) & line_ends_and_controls)
            continue;
        std::uint16_t after = bit(extend) | bit(zwj) | bit(spacing_mark);
        if (before == hangul_l)
            after |= bit(hangul_l) | bit(hangul_v) | bit(hangul_lv) | bit(hangul_lvt);
        if (before == hangul_lv || before == hangul_v)
            after |= bit(hangul_v) | bit(hangul_t);
        if (before == hangul_lvt || before == hangul_t)
            after |= bit(hangul_t);
        if (before == prepend)
            after = static_cast<std::uint16_t>(0xFFFF & ~line_ends_and_controls);
        joined[before] = after;
    }
    joined[cr] = bit(lf);
    return joined;
}();

// Whether a letter begins at a code point with `properties`, after the code
// points that left `state`; moves `state` past it.
constexpr bool letter_begins_by_rules(std::uint32_t& state, std::uint8_t properties) noexcept
{
    const unsigned before = state & grapheme_break_mask;
    const unsigned grapheme_break = properties & grapheme_break_mask;
    const std::uint8_t conjunct = properties & conjunct_mask;
    const bool pictographic = (properties & extended_pictographic) != 0;

    const bool joined = (joined_pairs[before] >> grapheme_break & 1) != 0 ||
                        ((state & conjunct_state_mask) == conjunct_linked && conjunct == conjunct_consonant) ||
                        ((state & emoji_mask) == emoji_joined && pictographic) ||
                        ((state & odd_regional_indicators) != 0 && grapheme_break == regional_indicator);

    std::uint32_t next = grapheme_break;
    if (pictographic)
        next |= emoji_pictograph;
    else if ((state & emoji_mask) == emoji_pictograph && grapheme_break == extend)
        next |= emoji_pictograph;
    else if ((state & emoji_mask) == emoji_pictograph && grapheme_break == zwj)
        next |= emoji_joined;
    if (grapheme_break == regional_indicator && (state & odd_regional_indicators) == 0)
        next |= odd_regional_indicators;
    if (conjunct == conjunct_consonant)
        next |= conjunct_consonant_seen;
    else if ((state & conjunct_state_mask) != 0 && conjunct == conjunct_linker)
        next |= conjunct_linked;
    else if ((state & conjunct_state_mask) != 0 && conjunct == conjunct_extend)
        next |= state & conjunct_state_mask;
    state = next;
    return !joined;
}

// Whether a code point can have these properties: only Other is
// pictographic or a conjunct consonant, only Extend a linker, only Extend
// and ZWJ conjunct extenders.
constexpr bool possible(unsigned properties)
{
    const unsigned grapheme_break = properties & grapheme_break_mask;
    const unsigned conjunct = properties & conjunct_mask;
    if (grapheme_break > hangul_lvt || properties > 0x7F)
        return false;
    if ((properties & extended_pictographic) != 0 && (grapheme_break != other || conjunct != 0))
        return false;
    if (conjunct == conjunct_consonant)
        return grapheme_break == other;
    if (conjunct == conjunct_linker)
        return grapheme_break == extend;
    if (conjunct == conjunct_extend)
        return grapheme_break == extend || grapheme_break == zwj;
    return true;
}

// The rules as a table: the states that the rules can reach, numbered from
// 0 (after a plain code point) and 1 (after a control character, as at the
// start), and for each state and each byte of properties the state after a
// code point with them, with begins_letter set where a letter begins there.
constexpr std::uint8_t begins_letter = 0x80;
constexpr unsigned start_state = LetterScanner::start_state;
struct StateTable {
    static constexpr unsigned most = 64;
    unsigned count = 0;
    std::uint8_t next[most][128] = {};
};

constexpr StateTable reachable_states()
{
    StateTable table;
    std::uint32_t packed[StateTable::most] = {0, control};
    table.count = 2;
    for (unsigned index = 0; index < table.count; ++index) {
        for (unsigned properties = 0; properties < 128; ++properties) {
            std::uint32_t state = packed[index];
            const bool begins = !possible(properties) || letter_begins_by_rules(state, properties);
            if (!possible(properties))
                state = control;
            unsigned found = 0;
            while (found < table.count && packed[found] != state)
                ++found;
            // More states than StateTable::most would write past `packed`,
            // which no constant evaluation allows: the build would fail.
            if (found == table.count)
                packed[table.count++] = state;
            table.next[index][properties] = static_cast<std::uint8_t>(found | (begins ? begins_letter : 0));
        }
    }
    return table;
}

constexpr StateTable full_table = reachable_states();
static_assert(full_table.next[0][0] == begins_letter, "plain after plain: a letter, still plain");
static_assert(full_table.next[start_state][0] == begins_letter, "plain at the start: a letter, then plain");

// The same table cut to the states there are, by properties first, with
// the next state and whether a letter begins apart: the next state's load
// is all that one code point waits for from the one before.
struct Transitions {
    std::uint8_t next[128][full_table.count];
    std::uint8_t begins[128][full_table.count];
};
constexpr Transitions transitions = [] {
    Transitions table{};
    for (unsigned state = 0; state < full_table.count; ++state) {
        for (unsigned properties = 0; properties < 128; ++properties) {
            table.next[properties][state] = full_table.next[state][properties] & ~begins_letter;
            table.begins[properties][state] = full_table.next[state][properties] >> 7;
        }
    }
    return table;
}();

// What decoding one sequence at the front of some bytes gives.
struct Sequence {
    std::size_t length = 0; // 0: more bytes are needed to tell
    std::uint8_t properties = control;
};

// The sequence at word[at] that the scanner's loop leaves: one that `size`
// cuts, an ill-formed one, or a code point past the tabled planes. Gives a
// code point, or the maximal ill-formed subsequence there, which behaves as
// a control character does. Out of line: inlined, it would crowd the
// scanner's loop, whose registers it would take.
[[gnu::noinline]] Sequence decode_longer(const unsigned char* word, std::size_t at, std::size_t size,
                                         bool word_ends) noexcept
{
    const unsigned lead = word[at];
    std::size_t length;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    std::uint32_t code_point;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return {1, control}; // a continuation byte, C0, C1 or F5 to FF
    }
    for (std::size_t index = 1; index < length; ++index) {
        if (at + index >= size)
            return {word_ends ? index : 0, control};
        const unsigned next = word[at + index];
        if (next < low || next > high)
            return {index, control};
        code_point = code_point << 6 | (next & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {length, length == 2 ? short_properties(code_point) : properties(code_point)};
}

// The range of the second byte of a sequence of three bytes, by its lead's
// low four bits: one test for a continuation byte that makes the sequence
// neither overlong nor a surrogate.
struct SecondByteRange {
    unsigned char low = 0x80;
    unsigned char span = 0x3F;
};
constexpr std::array<SecondByteRange, 16> three_byte_second = [] {
    std::array<SecondByteRange, 16> table{};
    table[0x0] = {0xA0, 0x1F}; // E0: shorter forms are overlong
    table[0xD] = {0x80, 0x1F}; // ED: the rest are surrogates
    return table;
}();

// The code point of four bytes of UTF-8, lead first from the lowest byte,
// whatever the bits that mark them.
static_assert(std::endian::native == std::endian::little, "a sequence's lead is its lowest byte");
constexpr std::uint32_t four_byte_code_point(std::uint32_t bytes)
{
    return (bytes & 0x07) << 18 | (bytes & 0x3F00) << 4 | (bytes >> 10 & 0xFC0) | (bytes >> 24 & 0x3F);
}

} // namespace

std::size_t LetterScanner::scan_to_word_end(const unsigned char* text, std::size_t plain, std::size_t size,
                                            LetterStarts& starts) noexcept
{
    unsigned count = starts.count;
    unsigned state = start_state;
    if (count > 0) {
        // A plain two-byte letter leaves the state after Other; an ASCII
        // byte the state after it, which is that of Other or of a control.
        const unsigned last = text[starts.at[count - 1]];
        state = last < 0x80 ? transitions.next[short_properties(last)][start_state] : 0;
    }
    std::size_t at = plain;
    // Each sequence is read four bytes at a time, lead first, and each kind
    // tells itself by the bits it must have. Within three bytes of `size`
    // the bytes after it could seem to complete a sequence, which then goes
    // the careful way.
    const auto scan_up_to = [&]<bool near_size>(std::size_t end) {
        while (count < LetterStarts::most && at < end) {
            std::uint32_t bytes;
            std::memcpy(&bytes, text + at, 4);
            const auto fits = [&](std::size_t length) { return !near_size || at + length <= size; };
            std::size_t length;
            std::uint8_t properties;
            if ((bytes & 0x80) == 0) {
                if (is_separator(static_cast<unsigned char>(bytes)))
                    return true;
                length = 1, properties = short_properties(bytes & 0x7F);
            } else if ((bytes & 0xC0C0F0) == 0x8080E0 && fits(3) && (bytes & 0x200F) != 0x00 &&
                       (bytes & 0x200F) != 0x200D) {
                // Three bytes, neither overlong (E0 with 80-9F after it) nor
                // a surrogate (ED with A0-BF).
                length = 3;
                properties = basic_properties((bytes & 0x0F) << 12 | (bytes & 0x3F00) >> 2 | (bytes >> 16 & 0x3F));
            } else if ((bytes & 0xC0C0C0F8) == 0x808080F0 && fits(4) &&
                       four_byte_code_point(bytes) - 0x10000 < 0x100000) {
                // Four bytes, neither overlong nor past U+10FFFF.
                length = 4, properties = unicode::properties(four_byte_code_point(bytes));
            } else if ((bytes & 0xC0E0) == 0x80C0 && (bytes & 0x1E) != 0 && fits(2)) {
                // Two bytes, not overlong (C0 or C1).
                length = 2, properties = short_properties((bytes & 0x1F) << 6 | (bytes >> 8 & 0x3F));
            } else {
                const Sequence sequence = decode_longer(text, at, size, true);
                length = sequence.length, properties = sequence.properties;
            }
            starts.at[count] = at;
            count += transitions.begins[properties][state];
            state = transitions.next[properties][state];
            at += length;
        }
        return false;
    };
    if (!scan_up_to.template operator()<false>(size < 3 ? 0 : size - 3))
        scan_up_to.template operator()<true>(size);
    starts.count = count;
    return at;
}

void LetterScanner::scan(const unsigned char* word, std::size_t size, bool word_ends, LetterStarts& starts) noexcept
{
    std::size_t at = position_;
    unsigned state = state_;
    unsigned count = starts.count;
    while (count < LetterStarts::most && at < size) {
        const unsigned lead = word[at];
        std::size_t length;
        std::uint8_t properties;
        if (lead < 0x80) {
            length = 1, properties = short_properties(lead);
        } else if (lead >= 0xC2 && lead <= 0xDF && at + 1 < size && (word[at + 1] & 0xC0) == 0x80) {
            length = 2, properties = short_properties((lead & 0x1F) << 6 | (word[at + 1] & 0x3F));
        } else if (lead >= 0xE0 && lead <= 0xEF && at + 2 < size &&
                   static_cast<unsigned char>(word[at + 1] - three_byte_second[lead & 0x0F].low) <=
                       three_byte_second[lead & 0x0F].span &&
                   (word[at + 2] & 0xC0) == 0x80) {
            // Three bytes, neither overlong nor a surrogate.
            length = 3;
            properties = basic_properties((lead & 0x0F) << 12 | (word[at + 1] & 0x3F) << 6 | (word[at + 2] & 0x3F));
        } else if (lead >= 0xF0 && lead <= 0xF4 && at + 3 < size && (word[at + 1] & 0xC0) == 0x80 &&
                   (word[at + 2] & 0xC0) == 0x80 && (word[at + 3] & 0xC0) == 0x80 &&
                   (lead != 0xF0 || word[at + 1] >= 0x90) && (lead != 0xF4 || word[at + 1] < 0x90)) {
            // Four bytes, neither overlong nor past U+10FFFF.
            length = 4;
            properties = unicode::properties((lead & 0x07) << 18 | (word[at + 1] & 0x3F) << 12 |
                                             (word[at + 2] & 0x3F) << 6 | (word[at + 3] & 0x3F));
        } else {
            const Sequence sequence = decode_longer(word, at, size, word_ends);
            if (sequence.length == 0)
                break;
            length = sequence.length, properties = sequence.properties;
        }
        starts.at[count] = at;
        count += transitions.begins[properties][state];
        state = transitions.next[properties][state];
        at += length;
    }
    position_ = at;
    state_ = static_cast<std::uint8_t>(state);
    starts.count = count;
}

std::vector<std::size_t> find_all_letter_starts(std::span<const unsigned char> text)
{
    std::vector<std::size_t> all;
    LetterScanner scanner;
    LetterStarts starts;
    do {
        starts.count = 0;
        scanner.scan(text.data(), text.size(), true, starts);
        all.insert(all.end(), starts.at, starts.at + starts.count);
    } while (starts.count == LetterStarts::most);
    return all;
}

} // namespace jumble
