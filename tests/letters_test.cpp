#include "letters.hpp"
#include "unicode/plain_leads.hpp"

#include <gtest/gtest.h>

#include "jumble/jumble.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/guarded_memory.hpp"
#include "unicode/grapheme_break_cases.hpp"

namespace {

using jumble::find_all_letter_starts;
using jumble::find_letter_starts;
using jumble::LetterScanner;
using jumble::LetterStarts;

// Only a view: the text must outlive the span.
std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Encodes one code point in the shortest form, by its size. U+0301 takes two bytes: 0x301 >> 6 is
// 0x0C, giving CC, and the low six bits are 1, giving 81. The caller must pass a code point that
// UTF-8 can hold, as nothing here checks it.
std::string utf8(std::uint32_t code_point)
{
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | code_point >> 6);
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | code_point >> 12);
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code_point >> 18);
        out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// The byte lengths of the letters that `starts` marks in a text of `size` bytes.
std::vector<std::size_t> lengths_of(const std::vector<std::size_t>& starts, std::size_t size)
{
    std::vector<std::size_t> lengths;
    // Each letter ends where the next starts and the last one at `size`: starts 0 and 4 in 6 bytes
    // give lengths 4 and 2.
    for (std::size_t index = 0; index < starts.size(); ++index)
        lengths.push_back((index + 1 < starts.size() ? starts[index + 1] : size) - starts[index]);
    return lengths;
}

std::vector<std::size_t> first_starts(std::string_view word)
{
    LetterStarts starts;
    const unsigned count = find_letter_starts(bytes_of(word).data(), word.size(), starts);
    // The count is given twice, as the result and in `starts`; the two must agree.
    EXPECT_EQ(count, starts.count);
    return {starts.at, starts.at + starts.count};
}

// One case of the Unicode grapheme break test: its text and where its letters start.
struct BreakCase {
    // Kept as read, to name the case when a check fails.
    std::string line;
    std::string text;
    std::vector<std::size_t> starts;
};

// Turns each line into bytes and expected starts. A field is a hexadecimal code point with one
// mark after it, and the mark "/" says that a letter ends there: "0061/" adds the byte 61 and a
// start at the offset behind it.
std::vector<BreakCase> read_break_cases()
{
    std::vector<BreakCase> cases;
    for (const std::string line : grapheme_break_cases) {
        // The first letter starts at 0 with no mark to say so, hence the list begins with that
        // entry.
        BreakCase one{line, {}, {0}};
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            // The last character of the field is the mark and is cut off before the number is
            // read.
            one.text += utf8(static_cast<std::uint32_t>(std::stoul(field.substr(0, field.size() - 1), nullptr, 16)));
            if (field.back() == '/')
                one.starts.push_back(one.text.size());
        }
        one.starts.pop_back(); // the end of the text starts no letter
        cases.push_back(one);
    }
    return cases;
}

TEST(LetterBoundaries, AreThoseOfTheUnicodeGraphemeBreakCases)
{
    const std::vector<BreakCase> cases = read_break_cases();
    ASSERT_EQ(cases.size(), 766u); // the lines of cases in GraphemeBreakTest-17.0.0.txt, none left out
    for (const BreakCase& one : cases)
        EXPECT_EQ(find_all_letter_starts(bytes_of(one.text)), one.starts) << one.line;
}

TEST(LetterBoundaries, OfTheFirstSevenLettersAreThoseOfTheUnicodeGraphemeBreakCases)
{
    for (const BreakCase& one : read_break_cases()) {
        // Cases with fewer than seven letters must give all their starts, longer ones just the
        // first seven.
        const std::vector<std::size_t> expected(one.starts.begin(),
                                                one.starts.begin() + std::min<std::size_t>(one.starts.size(), 7));
        EXPECT_EQ(first_starts(one.text), expected) << one.line;
    }
}

struct LetterCase {
    const char* name;
    // A view with its own length, so that a word may contain NUL bytes; built from a plain literal
    // it would end at the first one.
    std::string_view word;
    std::vector<std::size_t> lengths; // of every letter, in bytes
};

// Words and the byte lengths of their letters, ill-formed parts among them.
const LetterCase letter_cases[] = {
    {"ascii", "word", {1, 1, 1, 1}},
    {"cyrillic", "\u043f\u0440\u0438\u0432\u0435\u0442", {2, 2, 2, 2, 2, 2}},
    {"decomposed short i", "\u0438\u0306\u0442", {4, 2}},
    {"latin with two combining marks", "e\u0301\u0323x", {5, 1}},
    {"copyright sign then combining mark", "\u00a9\u0308", {4}},
    {"soft hyphen is a control", "a\u00adb", {1, 2, 1}},
    {"control inside a word", "a\x01\u0301", {1, 1, 2}},
    {"nul bytes", std::string_view("a\0\0b", 4), {1, 1, 1, 1}},
    {"family of zero width joiner sequence", "\U0001F468\u200d\U0001F469\u200d\U0001F467x", {18, 1}},
    {"skin tone modifier", "\U0001F44D\U0001F3FDa", {8, 1}},
    {"flags and a lone indicator", "\U0001F1F7\U0001F1FA\U0001F1F8", {8, 4}},
    {"keycap", "1\ufe0f\u20e3#", {7, 1}},
    {"tag sequence", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!", {28, 1}},
    {"hangul jamo", "\u1100\u1161\u11a8\u1100", {9, 3}},
    {"devanagari conjunct", "\u0915\u094d\u0937\u0924\u094d\u0930\u093f", {9, 12}},
    {"prepended mark", "\u0600\u0661\u0662", {4, 2}},
    {"thai", "\u0e01\u0e33\u0e02", {6, 3}},
    {"spacing mark", "\u0915\u093e\u0916", {6, 3}},
    // Ill-formed: each maximal subpart is one letter.
    {"lone continuation bytes", "\x80\xbf", {1, 1}},
    {"C0 and C1", "\xc0\x80\xc1\xbf", {1, 1, 1, 1}},
    {"F5 to FF", "\xf5\x80\xf8\xfe\xff", {1, 1, 1, 1, 1}},
    {"two-byte sequence cut by a letter", "\xd0z", {1, 1}},
    {"two-byte sequence cut at the end", "a\xd0", {1, 1}},
    {"three-byte sequence cut", "\xe2\x82z", {2, 1}},
    {"three-byte sequence cut at the end", "z\xe2\x82", {1, 2}},
    {"four-byte sequence cut", "\xf0\x9f\x98z", {3, 1}},
    {"four-byte sequence cut twice", "\xf0\x9f\xf0\x9f\x98", {2, 3}},
    {"E0 overlong", "\xe0\x80\xaf", {1, 1, 1}},
    {"E0 with A0 is well-formed", "\xe0\xa0\x80", {3}},
    {"surrogate", "\xed\xa0\x80\xed\xbf\xbf", {1, 1, 1, 1, 1, 1}},
    {"ED with 9F is well-formed", "\xed\x9f\xbf", {3}},
    {"F0 overlong", "\xf0\x8f\xbf\xbf", {1, 1, 1, 1}},
    {"F4 past the last code point", "\xf4\x90\x80\x80", {1, 1, 1, 1}},
    {"F4 with 8F is well-formed", "\xf4\x8f\xbf\xbf", {4}},
    {"cut sequence then a well-formed one", "\xf1\x80\x80\xe1\x80\x80", {3, 3}},
    {"combining mark after ill-formed byte starts a letter", "a\x80\u0301", {1, 1, 2}},
    {"combining mark after cut sequence starts a letter", "a\xe2\x80\u0301", {1, 2, 2}},
    {"combining mark whose lead cut a sequence", "\xc3\u0301", {1, 2}},
    {"ill-formed byte between joiner and pictograph", "\U0001F468\u200d\x80\U0001F469", {7, 1, 4}},
    {"ill-formed byte between regional indicators", "\U0001F1F7\x80\U0001F1FA\U0001F1F8", {4, 1, 8}},
    {"ill-formed byte between linker and consonant", "\u0915\u094d\xff\u0924", {6, 1, 3}},
    {"ill-formed byte after a prepended mark",
     "\u0600\xc0"
     "a",
     {2, 1, 1}},
    {"ill-formed byte after hangul leading jamo", "\u1100\x80\u1161", {3, 1, 3}},
};

// Adds nothing to the fixture; it lets each row of the table run as a test of its own.
class LetterLengths : public testing::TestWithParam<LetterCase> {};

TEST_P(LetterLengths, AreThoseOfEachLetter)
{
    const LetterCase& one = GetParam();
    EXPECT_EQ(lengths_of(find_all_letter_starts(bytes_of(one.word)), one.word.size()), one.lengths);
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become "_": "C0 and C1" runs as C0_and_C1. Two rows whose names become equal this way would
// clash.
INSTANTIATE_TEST_SUITE_P(Words, LetterLengths, testing::ValuesIn(letter_cases), [](const auto& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values of char other than EOF.
    for (const char c : std::string_view(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(FirstLetterStarts, StopAtTheSeventhLetter)
{
    EXPECT_EQ(first_starts("abcdefghijkl"), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(first_starts("\u0434\u043e\u0441\u0442\u043e\u043f\u0440\u0438\u043c\u0435\u0447\u0430"),
              (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12}));
    // Seven letters of four bytes, then "x" at offset 28, which is the eighth letter and must not
    // be reported.
    EXPECT_EQ(first_starts("\u0438\u0306\u0438\u0306\u0438\u0306\u0438\u0306\u0438\u0306\u0438\u0306\u0438\u0306x"),
              (std::vector<std::size_t>{0, 4, 8, 12, 16, 20, 24}));
}

TEST(FirstLetterStarts, OfShortWordsAreAllTheirLetters)
{
    EXPECT_EQ(first_starts("a"), (std::vector<std::size_t>{0}));
    EXPECT_EQ(first_starts("abcdef"), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    // Regional indicators pair up from the left, so four of them, at four bytes each, make two
    // flags that start at 0 and 8.
    EXPECT_EQ(first_starts("\U0001F1F7\U0001F1FA\U0001F1F8\U0001F1EA"), (std::vector<std::size_t>{0, 8}));
}

TEST(FirstLetterStarts, ReadNothingPastTheWord)
{
    for (const LetterCase& one : letter_cases) {
        // The copy ends right at the guard, so reading even one byte too many to decide on a
        // boundary would be caught. This matters most for the words that end in a cut sequence.
        const GuardedBytes word(one.word, GuardedBytes::Guard::after);
        LetterStarts starts;
        find_letter_starts(word.bytes(), one.word.size(), starts);
        EXPECT_EQ(starts.count, std::min<std::size_t>(one.lengths.size(), LetterStarts::most)) << one.name;
    }
}

// Words whose letters have many bytes and every kind of boundary.
const std::string_view cut_words[] = {
    "\u0438\u0306\u0442\u043e\u0433\u043e\u0432\u044b\u0439",
    "\U0001F468\u200d\U0001F469\u200d\U0001F467\U0001F1F7\U0001F1FA\U0001F1F8a\u0301\u0323b\u0915\u094d\u0924xyz",
    "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u0600x\u1100\u1161\u11a8\u00a9\u0308\u200d\u2764abc",
    "\xf0\x9f\xe2\x82\xed\xa0\x80\xf4\x90"
    "a\xcc\x81\xe0\xa0\x80\xc3",
    "1\ufe0f\u20e3\U0001F3F4\U000E0067\U000E0062\U000E007F\U0001F44D\U0001F3FD\u0e01\u0e33z\u0438\u0306abc",
};

// The starts of every letter that a scanner finds, fed the word in
// pieces that end at `cuts` (then the whole word, which ends there), each
// time in memory that ends where the bytes seen so far do. With
// `drop_letters`, it drops after each piece every byte that it says
// belongs to the letters found so far, as a caller that writes them out
// would. Returns the starts as offsets in the whole word.
std::vector<std::size_t> scan_in_pieces(std::string_view word, const std::vector<std::size_t>& cuts, bool drop_letters)
{
    std::vector<std::size_t> found;
    // One scanner serves the whole word: what it knows about the text before a cut has to survive
    // from piece to piece.
    LetterScanner scanner;
    // How many bytes have been taken off the front so far; it turns offsets in the held bytes into
    // offsets in the word.
    std::size_t dropped = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(word.size());
    for (std::size_t index = 0; index < ends.size(); ++index) {
        // Only the last piece is announced as the end of the word, which lets the scanner settle a
        // sequence or boundary it was still waiting on.
        const bool word_ends = index + 1 == ends.size();
        // Holds everything not yet dropped, not just the new bytes, since the scanner goes on from
        // its own position in them.
        const std::string_view held = word.substr(dropped, ends[index] - dropped);
        // New memory for each piece, so a scanner that relied on the address of the earlier bytes
        // would not get through.
        const GuardedBytes memory(held, GuardedBytes::Guard::after);
        do {
            // Empty for each scan, because scan adds to the starts it is given; reusing the object
            // would record earlier letters again.
            LetterStarts starts;
            scanner.scan(memory.bytes(), held.size(), word_ends, starts);
            for (unsigned letter = 0; letter < starts.count; ++letter)
                found.push_back(starts.at[letter] + dropped);
            // A full batch may have left letters unread, so the scan is repeated until one comes
            // back short. If the last letter exactly fills a batch, one more scan finds nothing
            // and ends the loop.
            if (starts.count < LetterStarts::most)
                break;
        } while (true);
        EXPECT_LE(scanner.position(), held.size());
        if (drop_letters) {
            // The position is read before the drop, which changes it. The scanner and `dropped`
            // must move by the same count, or the next held bytes would not begin where the
            // scanner expects them.
            const std::size_t count = scanner.position();
            scanner.drop_front(count);
            dropped += count;
        }
    }
    return found;
}

TEST(LetterScanner, FindsTheSameLettersWhereverTheWordIsCut)
{
    for (const std::string_view word : cut_words) {
        const std::vector<std::size_t> whole = find_all_letter_starts(bytes_of(word));
        // More letters than one batch holds, so that the repeated scan is exercised as well.
        ASSERT_GT(whole.size(), LetterStarts::most) << word;
        // A cut at 0 hands over an empty first piece, and a cut at the end repeats all the bytes
        // with nothing new but the news that the word is over.
        for (std::size_t cut = 0; cut <= word.size(); ++cut)
            EXPECT_EQ(scan_in_pieces(word, {cut}, false), whole) << word << " cut at " << cut;
    }
}

TEST(LetterScanner, FindsTheSameLettersFedAByteAtATime)
{
    for (const std::string_view word : cut_words) {
        std::vector<std::size_t> every_byte;
        // The end of the word is left out, as scan_in_pieces adds it itself.
        for (std::size_t cut = 1; cut < word.size(); ++cut)
            every_byte.push_back(cut);
        const std::vector<std::size_t> whole = find_all_letter_starts(bytes_of(word));
        EXPECT_EQ(scan_in_pieces(word, every_byte, false), whole) << word;
        // Dropping after each byte leaves the scanner little but its own state to decide the next
        // boundary from.
        EXPECT_EQ(scan_in_pieces(word, every_byte, true), whole) << word << " with its letters dropped";
    }
}

TEST(LetterScanner, FindsTheSameLettersWhenTheLettersFoundAreDropped)
{
    for (const std::string_view word : cut_words) {
        const std::vector<std::size_t> whole = find_all_letter_starts(bytes_of(word));
        // The second cut starts at the first, which gives a piece with no new bytes, and moves in
        // steps of 3 to keep the number of pairs down.
        for (std::size_t cut = 0; cut <= word.size(); ++cut)
            for (std::size_t second = cut; second <= word.size(); second += 3)
                EXPECT_EQ(scan_in_pieces(word, {cut, second}, true), whole)
                    << word << " cut at " << cut << ", " << second;
    }
}

TEST(LetterScanner, WaitsForTheRestOfACutSequence)
{
    // E0 A0 may go on as a code point or end as ill-formed: only the next
    // byte tells, and the boundary after "a" waits for the whole code point.
    const std::string_view word = "a\u0301\xe0\xa0";
    LetterStarts starts;
    LetterScanner scanner;
    scanner.scan(bytes_of(word).data(), word.size(), false, starts);
    // Only the start at 0 is certain. The position stops at 3, behind "a" and its two-byte mark,
    // and leaves E0 A0 to be read again.
    EXPECT_EQ(starts.count, 1u);
    EXPECT_EQ(scanner.position(), 3u);
    // Now the word ends, so E0 A0 is ill-formed and makes a letter of its own. Its start is added
    // behind the one already in `starts`, hence index 1 and a count of 2.
    scanner.scan(bytes_of(word).data(), word.size(), true, starts);
    ASSERT_EQ(starts.count, 2u);
    EXPECT_EQ(starts.at[1], 3u);
    EXPECT_EQ(scanner.position(), word.size());
}

TEST(LetterScanner, LeavesTheBoundaryAfterTheLastCodePointUndecided)
{
    // "a" then a combining mark that has not come yet: no second start.
    LetterStarts starts;
    LetterScanner scanner;
    // The size of 1 hides the "b" from the scanner. The "a" is passed over, but whether its letter
    // ends there stays open.
    scanner.scan(bytes_of("ab").data(), 1, false, starts);
    EXPECT_EQ(starts.count, 1u);
    EXPECT_EQ(scanner.position(), 1u);
    // The bytes from position 1 on are now a combining mark, which joins the "a"; no start is
    // added and the count stays at 1.
    scanner.scan(bytes_of("a\u0301").data(), 3, true, starts);
    EXPECT_EQ(starts.count, 1u);
}

// The word loop's one pass over a word, which may read three bytes past
// it: the same letters as a scan of the word alone, and the word's end at
// its first separator, whatever the bytes after it, with the plain letters
// before it taken as letters of their own whatever they are.
TEST(LetterScanner, FindsTheWordsEndAndItsLettersInOnePass)
{
    std::vector<std::string> words(std::begin(cut_words), std::end(cut_words));
    for (const LetterCase& one : letter_cases)
        if (std::none_of(one.word.begin(), one.word.end(), [](char c) { return jumble::is_separator(c); }))
            words.emplace_back(one.word);
    // An ASCII control among the plain letters is a letter of its own: a
    // mark after it does not join it.
    words.emplace_back("ab\x1b\u0301\u0915");
    words.emplace_back("\x7f\u0301");
    words.emplace_back("\u0434\u0301\x01\u0308");
    for (const std::string& word : words) {
        for (std::size_t cut = 0; cut <= word.size(); ++cut) {
            const std::string_view piece = std::string_view(word).substr(0, cut);
            const std::vector<std::size_t> expected = first_starts(piece);
            std::size_t ascii = 0;
            while (ascii < std::min<std::size_t>(piece.size(), 3) && static_cast<unsigned char>(piece[ascii]) < 0x80)
                ++ascii;
            // The word ends at `cut`: at a separator, or where the scan's
            // range ends, with bytes after it that could go on its last
            // sequence.
            for (const std::string_view after : {" \u0301x", "\tabc", "\x80\x80\x80", "\xbf\xbf\xbf\xbf"}) {
                const bool separator = jumble::is_separator(after[0]);
                const std::string text = std::string(piece) + std::string(after);
                const GuardedBytes memory(text, GuardedBytes::Guard::after);
                for (const std::size_t plain : {std::size_t{0}, ascii}) {
                    LetterStarts starts;
                    for (std::size_t letter = 0; letter < plain; ++letter)
                        starts.at[starts.count++] = letter;
                    const std::size_t stop =
                        LetterScanner::scan_to_word_end(memory.bytes(), plain, separator ? text.size() : cut, starts);
                    EXPECT_EQ(std::vector<std::size_t>(starts.at, starts.at + starts.count), expected)
                        << word << " cut at " << cut << ", the first " << plain << " bytes plain";
                    if (starts.count < LetterStarts::most)
                        EXPECT_EQ(stop, cut) << word << " cut at " << cut;
                    else
                        EXPECT_LE(stop, cut) << word << " cut at " << cut;
                }
            }
        }
    }
}

TEST(LetterTables, AreOfTheUnicodeVersionTheLibraryNames)
{
    EXPECT_STREQ(jumble::unicode::version, "17.0.0");
    // The public call must report the version of the tables actually built in.
    EXPECT_STREQ(jumble::unicode_version(), jumble::unicode::version);
}

// The word loop's fast paths take a byte of ASCII, or two bytes after one of
// plain_two_byte_leads, for a letter of its own: so every code point they
// take must be plain, and none of the leads left out.
TEST(LetterTables, HoldTheClassesOfTheFastPaths)
{
    using namespace jumble::unicode;
    for (std::uint32_t code_point = 0; code_point < 0x80; ++code_point) {
        const unsigned grapheme_break = short_properties(code_point) & grapheme_break_mask;
        EXPECT_TRUE(short_properties(code_point) == 0 || grapheme_break == control || grapheme_break == cr ||
                    grapheme_break == lf)
            << code_point;
    }
    for (unsigned lead = 0xC0; lead < 0xE0; ++lead) {
        bool plain = lead >= 0xC2;
        for (std::uint32_t code_point = (lead & 0x1F) << 6; code_point < ((lead & 0x1F) + 1u) << 6; ++code_point)
            plain &= short_properties(code_point) == 0;
        EXPECT_EQ((plain_two_byte_leads >> (lead - 0xC0) & 1) != 0, plain) << std::hex << lead;
    }
    EXPECT_EQ(plain_two_byte_leads >> (0xD0 - 0xC0) & 3, 3u) << "Cyrillic";
}

// Two ways lead to the properties of a code point below short_end. A difference between them would
// make letters depend on which lookup was used, so every such code point is compared.
TEST(LetterTables, GiveTheShortCodePointsTheSamePropertiesDirectlyAsThroughTheirBlocks)
{
    for (std::uint32_t code_point = 0; code_point < jumble::unicode::short_end; ++code_point)
        ASSERT_EQ(jumble::unicode::short_properties(code_point), jumble::unicode::properties(code_point)) << code_point;
}

} // namespace
