// The conversion by letters through the library's public calls, against a
// model of its own: words are put together from letters that stay letters
// whatever stands beside them, so the model knows each word's letters
// without segmenting anything, and jumbles them with its own generator.
#include <gtest/gtest.h>
#include <jumble/jumble.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/letter_model.hpp"
#include "support/text_model.hpp"

using namespace letter_model;

namespace {

constexpr jumble::Options by_letters(std::uint32_t seed = 1) { return {jumble::Unit::letters, seed}; }

std::string converted_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts, jumble::Options options)
{
    jumble::Converter converter(options);
    std::string out;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        converter.feed(text.substr(at, cut - at), out);
        at = cut;
    }
    converter.feed(text.substr(at), out);
    converter.finish(out);
    return out;
}

// The text of `words`, each followed by a space or, one time in eight, a
// line break, and the model's conversion of it by letters.
template <class Pick>
Text text_of_words(const std::vector<Word>& words, Pick& pick)
{
    Text text;
    model::Generator draws(1);
    for (const Word& word : words) {
        for (const std::string& letter : word)
            text.bytes += letter;
        text.bytes += pick(8) == 0 ? '\n' : ' ';
        text.expected += jumbled_model_word(word, draws) + ' ';
    }
    return text;
}

TEST(Letters, WholeTextsAndPiecesMatchTheModel)
{
    std::mt19937 generator(27);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t seed = round % 3 == 0 ? 1 : static_cast<std::uint32_t>(generator());
        const Text text = random_letter_text(generator, 1 + round % 60, seed);
        ASSERT_EQ(jumble::jumble_text(text.bytes, by_letters(seed)), text.expected) << "round " << round;
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0, n = generator() % 6; i < n; ++i)
            cuts.push_back(generator() % (text.bytes.size() + 1));
        std::sort(cuts.begin(), cuts.end());
        ASSERT_EQ(converted_in_pieces(text.bytes, cuts, by_letters(seed)), text.expected) << "round " << round;
        std::string into(jumble::jumble_text_bound(text.bytes.size()), '\0');
        into.resize(jumble::jumble_text_into(text.bytes, into, by_letters(seed)));
        ASSERT_EQ(into, text.expected) << "round " << round;
    }
}

// Large texts cross the buffer's edges with long and short words of
// multi-byte letters, whole and in pieces of every kind of size.
TEST(Letters, LargeTextsMatchTheModelAcrossBlocks)
{
    std::mt19937 generator(4);
    Text text = random_letter_text(generator, 150000, 9);
    while (text.bytes.find('\x1A') != std::string::npos)
        text = random_letter_text(generator, 150000, 9);
    ASSERT_GT(text.bytes.size(), 1u << 20);
    EXPECT_EQ(jumble::jumble_text(text.bytes, by_letters(9)), text.expected);
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65537}, std::size_t{4093}, std::size_t{7}}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = piece; at < text.bytes.size(); at += piece)
            cuts.push_back(at);
        EXPECT_EQ(converted_in_pieces(text.bytes, cuts, by_letters(9)), text.expected) << "pieces of " << piece;
    }
}

// Words of ASCII and Cyrillic, which go through the word kernel a byte a
// letter, with one word that holds another letter at every byte position
// across the first 64-byte blocks: the words before it, it and the words
// after it come out as the model says.
TEST(Letters, AnotherLetterAmongPlainOnesWhereverItFalls)
{
    const std::vector<std::string> others = {
        "\xCE\xB1",         // α: of another pair of lead bytes
        "e\xCC\x81",        // e and a combining acute accent
        "\xC0",             // a lead byte that no letter has
        "\xE0\xA4\x95",     // क, three bytes
        "\x81",             // a continuation byte alone
        "\xD0",             // a lead byte of Cyrillic cut short
        "\xF0\x9F\x98\x80", // a grinning face
    };
    const std::vector<std::string>& cyrillic = two_byte_scripts[0];
    std::mt19937 generator(41);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    const auto plain_word = [&] {
        Word word;
        for (std::size_t i = 0, n = 1 + pick(9); i < n; ++i)
            word.push_back(pick(4) == 0 ? letters[pick(ascii_letters)] : cyrillic[pick(cyrillic.size())]);
        return word;
    };
    for (const std::string& other : others) {
        for (std::size_t at = 0; at < 200; ++at) {
            std::vector<Word> words;
            std::size_t size = 0;
            const auto add = [&](Word word) {
                for (const std::string& letter : word)
                    size += letter.size();
                ++size;
                words.push_back(std::move(word));
            };
            while (size < at)
                add(plain_word());
            Word odd = plain_word();
            odd.insert(odd.begin() + static_cast<std::ptrdiff_t>(pick(odd.size() + 1)), other);
            add(odd);
            while (size < at + 300)
                add(plain_word());
            const Text text = text_of_words(words, pick);
            ASSERT_EQ(jumble::jumble_text(text.bytes, by_letters()), text.expected) << "another letter at " << at;
        }
    }
}

// An ASCII control among a word's first letters is a letter of its own: a
// mark after it does not join it, as it would join a plain letter. Whole
// and in two pieces cut anywhere, the words come out as the model says.
TEST(Letters, AControlAmongPlainLettersIsALetterOfItsOwn)
{
    const std::vector<Word> words = {
        {"\x1B", "\xCC\x86", "\xD0\xB6", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xF0\x9F\x91\x8D",
         "\xE0\xA4\xB9", "\xF0\x9F\x87\xAB", "a", "\xF0\x9F\x87\xAB"},
        {"a", "\x01", "\xCC\x81", "b", "c", "d"},
        {"\x7F", "\xCC\x86", "x", "y", "z"},
        {"\xD0\xB6", "\x1B", "\xCC\x88", "\xD0\xB6", "q"},
    };
    for (const std::uint32_t seed : {1u, 2u, 1843025880u}) {
        std::string text, expected;
        model::Generator draws(seed);
        for (const Word& word : words) {
            for (const std::string& letter : word)
                text += letter;
            text += ' ';
            expected += jumbled_model_word(word, draws) + ' ';
        }
        ASSERT_EQ(jumble::jumble_text(text, by_letters(seed)), expected) << "seed " << seed;
        for (std::size_t cut = 0; cut <= text.size(); ++cut)
            ASSERT_EQ(converted_in_pieces(text, {cut}, by_letters(seed)), expected)
                << "seed " << seed << ", cut " << cut;
    }
}

// Long paragraphs of ASCII, which the word kernel converts in place a piece
// at a time before their bytes are looked at, with words of other letters
// at any distance after them: those pieces are given back and converted
// again as the model says.
TEST(Letters, OtherLettersAfterLongAsciiWhereverTheyFall)
{
    std::mt19937 generator(43);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    const std::vector<std::string> others = {"\xD0\xB4", "\xCE\xB1", "e\xCC\x81", "\xE0\xA4\x95", "\x81"};
    for (int round = 0; round < 40; ++round) {
        std::vector<Word> words;
        std::size_t size = 0;
        const std::size_t text_size = 1 + pick(200 * 1024);
        while (size < text_size) {
            // Most often a paragraph of ASCII, up to 90 KiB long, then a
            // few words with another letter in them.
            const std::size_t ascii_bytes = pick(3) == 0 ? pick(2048) : pick(90 * 1024);
            for (std::size_t start = size; size < start + ascii_bytes;) {
                Word word;
                for (std::size_t i = 0, n = 1 + pick(9); i < n; ++i)
                    word.push_back(letters[pick(ascii_letters)]);
                size += word.size() + 1;
                words.push_back(std::move(word));
            }
            for (std::size_t w = 0, n = 1 + pick(3); w < n; ++w) {
                Word word;
                for (std::size_t i = 0, letter_count = 1 + pick(9); i < letter_count; ++i)
                    word.push_back(letters[pick(ascii_letters)]);
                word.insert(word.begin() + static_cast<std::ptrdiff_t>(pick(word.size() + 1)),
                            others[pick(others.size())]);
                for (const std::string& letter : word)
                    size += letter.size();
                ++size;
                words.push_back(std::move(word));
            }
        }
        const Text text = text_of_words(words, pick);
        ASSERT_EQ(jumble::jumble_text(text.bytes, by_letters()), text.expected) << "round " << round;
        std::string into(jumble::jumble_text_bound(text.bytes.size()), '\0');
        into.resize(jumble::jumble_text_into(text.bytes, into, by_letters()));
        ASSERT_EQ(into, text.expected) << "round " << round;
        ASSERT_EQ(converted_in_pieces(text.bytes, {text.bytes.size() / 3}, by_letters()), text.expected)
            << "round " << round;
    }
}

// Every cut of a text of short words of long letters, at every byte
// inside a letter and between, once and twice; and a byte at a time.
TEST(Letters, ConvertersCutAtEveryByteOfMultiByteLetters)
{
    std::mt19937 generator(11);
    for (int round = 0; round < 20; ++round) {
        const Text text = random_letter_text(generator, 12, 5);
        const std::string& bytes = text.bytes;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            ASSERT_EQ(converted_in_pieces(bytes, {cut}, by_letters(5)), text.expected) << "cut at " << cut;
            const std::size_t second = std::min(bytes.size(), cut + 1 + generator() % 5);
            ASSERT_EQ(converted_in_pieces(bytes, {cut, second}, by_letters(5)), text.expected)
                << "cut at " << cut << " and " << second;
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < bytes.size(); ++cut)
            every_byte.push_back(cut);
        ASSERT_EQ(converted_in_pieces(bytes, every_byte, by_letters(5)), text.expected) << "a byte at a time";
    }
}

// A byte order mark that opens the text is written first and belongs to no
// word, however a converter's pieces cut it; anywhere else, or cut short, it
// is a letter. By bytes it is part of the first word, as ever.
TEST(Letters, AByteOrderMarkThatOpensTheTextBelongsToNoWord)
{
    const std::string mark = byte_order_mark;
    struct Case {
        std::string text;
        std::string by_letters;
    };
    const Case cases[] = {
        {mark, mark},
        {mark + "abcd efgh", mark + "acbd efgh "},
        {mark + " abcd", mark + "acbd "},
        {mark + "\x1A"
                "abcd",
         mark},
        {mark + mark + "bcd", mark + mark + "cbd "}, // the second is a letter, U+FEFF
        {"a" + mark + "bc", "ab" + mark + "c "},
        {"\xEF\xBB"
         "abcd",
         "\xEF\xBB"
         "bacd "}, // cut short: one ill-formed letter
        {"\xEF", "\xEF "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jumble::jumble_text(c.text, by_letters()), c.by_letters) << c.text;
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
            for (std::size_t second = cut; second <= std::min(c.text.size(), cut + 3); ++second)
                ASSERT_EQ(converted_in_pieces(c.text, {cut, second}, by_letters()), c.by_letters)
                    << c.text << " cut at " << cut << " and " << second;
    }
    EXPECT_EQ(jumble::jumble_text(mark + "bcd"), "\xEF\xBF\xBB"
                                                 "bcd ");
}

// A first letter longer than the converter holds (64 KiB) is written as it
// comes; the letters after it still move, and the words after them take
// the draws that follow, whatever the pieces.
TEST(Letters, AFirstLetterLongerThanWhatIsHeldStaysFirst)
{
    std::string first_letter = "e";
    while (first_letter.size() < 100 * 1024)
        first_letter += "\xCC\x81"; // a combining acute accent
    const std::vector<Word> words = {{first_letter, "\xD0\xB4", "b", "\xD0\x96", "d", "f", "g", "h"},
                                     {"w", "x", "y", "z"},
                                     {first_letter, "a", "b", "c"},
                                     {"a", "b", "c", "d", "e", "f"}};
    std::string text;
    std::string expected;
    model::Generator draws(1);
    for (const Word& word : words) {
        for (const std::string& letter : word)
            text += letter;
        text += ' ';
        expected += jumbled_model_word(word, draws) + ' ';
    }
    for (const std::size_t piece :
         {std::size_t{1000}, std::size_t{4097}, std::size_t{65536}, std::size_t{70001}, text.size()}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = piece; at < text.size(); at += piece)
            cuts.push_back(at);
        EXPECT_TRUE(converted_in_pieces(text, cuts, by_letters()) == expected) << "pieces of " << piece;
    }
}

// Where every letter is a byte the two units agree: ASCII text, with long
// runs and short words, whole and in pieces.
TEST(Letters, AsciiTextGivesTheOutputOfBytes)
{
    std::mt19937 generator(3);
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz ,.;'\"\t\n\r\v\f!0123456789\x01\x7F";
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t size = round < 30 ? generator() % 3000 : 600000 + generator() % 1000;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t kind = generator() % 100;
            text += kind < 5 ? alphabet[26 + generator() % (alphabet.size() - 26)] : alphabet[generator() % 26];
            if (kind == 99)
                text += std::string(1 + generator() % 400, 'q'); // a long word now and then
        }
        const std::uint32_t seed = static_cast<std::uint32_t>(generator());
        const std::string expected = jumble_text_model(text, seed);
        ASSERT_EQ(jumble::jumble_text(text, by_letters(seed)), expected) << "round " << round;
        ASSERT_EQ(converted_in_pieces(text, {text.size() / 3, text.size() / 2}, by_letters(seed)), expected);
    }
}

// By letters the text ends at its first 0x1A, wherever that falls among
// stretches of plain letters, of ASCII alone (longer than one stretch) and
// of Cyrillic, and words of other letters: the output is that of the text
// before it, in one call, in pieces and kept as laid out.
TEST(Letters, TheTextEndsAtTheFirstEndOfTextWhereverItFalls)
{
    std::mt19937 generator(23);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    const std::vector<std::string>& cyrillic = two_byte_scripts[0];
    std::string text;
    while (text.size() < 24 * 1024) {
        // Paragraphs of one kind each: ASCII, Cyrillic with some ASCII,
        // and any letters.
        const std::size_t kind = pick(3), words = kind == 0 ? 1 + pick(600) : 1 + pick(60);
        for (std::size_t w = 0; w < words; ++w) {
            for (std::size_t i = 0, n = 1 + pick(9); i < n; ++i)
                text += kind == 0   ? std::string(1, "etaoinshr"[pick(9)])
                        : kind == 1 ? (pick(5) == 0 ? std::string("o") : cyrillic[pick(cyrillic.size())])
                                    : letters[pick(letters.size())];
            text += pick(10) == 0 ? '\n' : ' ';
        }
    }
    text.erase(std::remove(text.begin(), text.end(), '\x1A'), text.end());
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < 300; ++at)
        ends.push_back(at);
    for (int i = 0; i < 150; ++i)
        ends.push_back(pick(text.size()));
    for (const std::size_t at : ends) {
        const std::string before = text.substr(0, at);
        const std::string ended = before + '\x1A' + text.substr(at);
        for (const jumble::Layout layout : {jumble::Layout::words, jumble::Layout::kept}) {
            jumble::Options options = by_letters();
            options.layout = layout;
            const std::string expected = jumble::jumble_text(before, options);
            ASSERT_EQ(jumble::jumble_text(ended, options), expected) << "0x1A at " << at;
            std::string into(jumble::jumble_text_bound(ended.size()), '\0');
            into.resize(jumble::jumble_text_into(ended, into, options));
            ASSERT_EQ(into, expected) << "0x1A at " << at;
            ASSERT_EQ(converted_in_pieces(ended, {at / 2, at + 1}, options), expected) << "0x1A at " << at;
        }
    }
}

// A seed starts the generator from reseed(seed) in both units.
TEST(Seeds, StartTheGeneratorFromTheSeed)
{
    const std::string text = "abcdefg abcdefg abcdefg abcdefg abcd abcd abcd abcd abcd abcd";
    for (const std::uint32_t seed : {0u, 1u, 2u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        const std::string expected = jumble_text_model(text, seed);
        EXPECT_EQ(jumble::jumble_text(text, {jumble::Unit::bytes, seed}), expected) << "seed " << seed;
        EXPECT_EQ(jumble::jumble_text(text, by_letters(seed)), expected) << "seed " << seed;
        EXPECT_EQ(converted_in_pieces(text, {9, 30}, {jumble::Unit::bytes, seed}), expected) << "seed " << seed;
    }
    // The default is the program's seed, 1: its draws start 1, 0, 0, 0.
    EXPECT_EQ(jumble::jumble_text("abcdefg abcdefg"), "acbedfg abdcefg ");
    EXPECT_NE(jumble::jumble_text(text, {jumble::Unit::bytes, 2}), jumble::jumble_text(text));
}

#if defined(__GLIBC__)
// The bytes of the heap in use, as the allocator counts them.
std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A word of any length keeps a converter small: its first letter and what
// follows its first seven letters pass through as they come.
TEST(Letters, ALongWordKeepsAConverterSmall)
{
    constexpr std::size_t piece_size = 1 << 20;
    const std::string cyrillic_piece = [] {
        std::string piece;
        while (piece.size() < piece_size)
            piece += "\xD0\xB4\xD0\xB0";
        return piece;
    }();
    const std::string marks_piece = [] {
        std::string piece;
        while (piece.size() < piece_size)
            piece += "\xCC\x81";
        return piece;
    }();
    struct Case {
        const char* name;
        std::string start;
        const std::string& piece;
    };
    const Case cases[] = {{"many letters", "", cyrillic_piece}, {"one long first letter", "e", marks_piece}};
    for (const Case& c : cases) {
        jumble::Converter converter(by_letters());
        std::string out;
        converter.feed(c.start, out);
        const std::size_t before = heap_in_use();
        std::size_t most = 0;
        for (int i = 0; i < 64; ++i) {
            out.clear();
            converter.feed(c.piece, out);
            most = std::max(most, heap_in_use() - std::min(heap_in_use(), before));
            ASSERT_GE(out.size(), c.piece.size() / 2) << c.name << ": the word's bytes are held back";
        }
        out.clear();
        converter.feed(" bcd", out);
        converter.finish(out);
        EXPECT_EQ(out.substr(out.size() - 5), " bcd ");
        EXPECT_LT(most, 6u * piece_size) << c.name;
    }
}
#endif

} // namespace
