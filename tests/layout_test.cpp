// Layout::kept through every call and every word kernel, against the models:
// the separators pass through as they were, and the words, their letters
// and their draws are those of Layout::words.
#include <gtest/gtest.h>
#include <jumble/jumble.hpp>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/dense_text.hpp"
#include "support/letter_model.hpp"
#include "support/memory_streams.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"
#include "support/text_model.hpp"

#if !defined(__EMSCRIPTEN__)
#include <filesystem>

#include "support/files.hpp"
#endif

using namespace jumble;

namespace {

// Fixed cases, random texts and long texts are converted through each public route and each word
// kernel that runs here, and compared with what the whole-text models say. A case holds its text
// once; text_of() makes the bytes to convert from it and expected() the output wanted, both from
// the same unit and seed, so the two cannot drift apart. The first test takes the cases through
// both layouts, while the random and long texts check the kept layout only. A mismatch found by
// EXPECT lets a test go on; one found by ASSERT ends it.
struct Case {
    const char* name;
    Unit unit;
    std::uint32_t seed;
    // By letters, the letters of each word parted by '|'.
    std::string_view text;
};

// A hex escape takes in all the hex digits that follow it, so a literal is split where a text goes
// on with one: "\x1A" and "after" in one literal would read the "a" as part of the escape. A new
// case needs the same split before 0-9 and a-f in either case.
const Case cases[] = {
    {"lines and runs of spaces", Unit::bytes, 1, "Line one.\nLine two.\n\nParagraph   two.\tEnd"},
    {"CR LF stays CR LF", Unit::bytes, 1, "The quick brown fox jumps\r\nover the lazy dog.\r\n"},
    {"every separator around the words", Unit::bytes, 1,
     " \t\v\f\r\n words  of every\v\flength: a ab abc abcd "
     "abcde abcdef abcdefg abcdefgh\r\n\r\n"},
    {"only separators", Unit::bytes, 1, "\r\n \t\v\f"},
    {"empty", Unit::bytes, 1, ""},
    {"the end of text between words", Unit::bytes, 1, "before the end\r\n\x1A\r\nafter it"},
    {"the end of text inside a word", Unit::bytes, 1,
     "jumbled words\x1A"
     "after"},
    {"a byte order mark by bytes is the first word's", Unit::bytes, 1, "\xEF\xBB\xBFHello world\r\n"},
    {"another seed", Unit::bytes, 2, "Line one.\nLine two.\n\nParagraph   two.\tEnd"},
    {"the last seed", Unit::bytes, 4294967295u, "The quick brown fox jumps\r\nover the lazy dog.\r\n"},
    {"ASCII by letters", Unit::letters, 1, "L|i|n|e o|n|e|.\nL|i|n|e t|w|o|.\n\nP|a|r|a|g|r|a|p|h   t|w|o|.\tE|n|d"},
    {"a byte order mark by letters comes first", Unit::letters, 3,
     "\xEF\xBB\xBF\xD0\x9F|\xD1\x80|\xD0\xB8|\xD0\xB2|\xD0\xB5|\xD1\x82 \xD0\xBC|\xD0\xB8|\xD1\x80\r\n"},
    {"a byte order mark by letters before a line break", Unit::letters, 1, "\xEF\xBB\xBF\r\nw|o|r|d|s\r\n"},
    {"letters of many bytes", Unit::letters, 7,
     "a|\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD|b|c\t\t\xD0\xB8\xCC\x86|\xD0\xBE|\xD0\xB3|\xD1\x83|\xD1\x80|\xD1\x82\r\n"
     "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA|x|y|z|\xFF|w\n"},
    {"the end of text by letters", Unit::letters, 1, "w|o|r|d|s \xD0\xB4|\xD0\x96|a|b\x1A|c d"},
};

// What the models make of the case, in `layout`.
std::string expected(const Case& c, Layout layout)
{
    // The letter model gets the text with its bars, which tell it where each letter ends without
    // any segmenting, and one call yields the bytes and both layouts' outputs.
    if (c.unit == Unit::letters) {
        const letter_model::Text text = letter_model::marked_letter_text(c.text, c.seed);
        return layout == Layout::kept ? text.kept : text.expected;
    }
    return layout == Layout::kept ? jumble_text_kept_model(c.text, c.seed) : jumble_text_model(c.text, c.seed);
}

std::string text_of(const Case& c)
{
    // The bars are marks for the model and must not reach the converter, so by letters the text
    // comes from the model's bytes; by bytes the case's text is used as it stands.
    return c.unit == Unit::letters ? letter_model::marked_letter_text(c.text, c.seed).bytes : std::string(c.text);
}

std::string converted_in_two(const std::string& text, std::size_t cut, const Options& options)
{
    // Both feeds and finish() append to the same string, so the result is the whole output. A cut
    // at 0 or at the text's size makes one of the pieces empty, which must change nothing.
    Converter converter(options);
    std::string out;
    converter.feed(std::string_view(text).substr(0, cut), out);
    converter.feed(std::string_view(text).substr(cut), out);
    converter.finish(out);
    return out;
}

TEST(Layout, EveryCallGivesWhatTheModelsGive)
{
    for (const Layout layout : {Layout::words, Layout::kept}) {
        std::vector<std::string> texts;
        std::vector<std::string_view> views;
        std::vector<std::uint32_t> seeds;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (layout == Layout::kept ? ", kept" : ", words"));
            const std::string text = text_of(c);
            const std::string want = expected(c, layout);
            const Options options{c.unit, c.seed, layout};
            EXPECT_EQ(jumble_text(text, options), want);

            // The string is first made as large as the bound for this size, since jumble_text_into
            // writes into memory it is given, and is then cut to the count that the call returns.
            std::string into(jumble_text_bound(text.size()), '\0');
            into.resize(jumble_text_into(text, into, options));
            EXPECT_EQ(into, want);
            if (layout == Layout::kept) {
                // Kept output can be shorter than the text but not longer: "before the
                // end\r\n\x1A\r\nafter it" is 27 bytes and gives 16, those before the 0x1A. With
                // Layout::words no such limit holds, as a last word without a separator still gets
                // a space: "a" becomes "a ".
                EXPECT_LE(into.size(), text.size());
            }

            for (std::size_t cut = 0; cut <= text.size(); ++cut)
                ASSERT_EQ(converted_in_two(text, cut, options), want) << "cut at " << cut;
            Converter byte_at_a_time(options);
            std::string out;
            // The view points at the loop's own copy of the byte, which is gone after each turn,
            // so this also checks that a converter keeps its own copy of whatever it holds back.
            for (const char byte : text)
                byte_at_a_time.feed(std::string_view(&byte, 1), out);
            byte_at_a_time.finish(out);
            EXPECT_EQ(out, want);

            for (const WordKernel* kernel : runnable_kernels()) {
                // Reads hand out at most three bytes, so a buffer of 1 is smaller than a read's
                // piece and the larger ones take several reads to fill.
                for (const std::size_t buffer_size : {1, 5, 64, 4096}) {
                    MemorySource source(text, 3);
                    MemorySink sink;
                    EXPECT_EQ(convert_in_memory(*kernel, source, sink, buffer_size, c.unit, c.seed, layout).text, want)
                        << kernel->name << ", buffer " << buffer_size;
                }
            }
#if !defined(__EMSCRIPTEN__)
            // The cases share these two paths, so from the second case on convert_file meets a
            // destination that already exists and must leave nothing of the earlier output in it.
            const std::filesystem::path source = testing::TempDir() + "layout_source.txt";
            const std::filesystem::path destination = testing::TempDir() + "layout_destination.txt";
            write_file(source, text);
            convert_file(source, destination, options);
            EXPECT_EQ(read_file(destination), want);
#endif
            texts.push_back(text);
            seeds.push_back(c.seed);
        }
        // The views are taken only once all the texts are in: a vector that grows moves its
        // strings, and views taken earlier would dangle.
        views.assign(texts.begin(), texts.end());
        for (const Unit unit : {Unit::bytes, Unit::letters}) {
            // A batch has one unit for all its texts, so the whole list is converted once by each
            // unit and only the results of the cases written for that unit are compared. Results
            // match cases by index, because texts and seeds gained one entry per case in order.
            // The seed of 1 in the options must give way to each text's own.
            const std::vector<std::string> batch = jumble_texts(views, {unit, 1, layout}, seeds);
            for (std::size_t i = 0; i < std::size(cases); ++i)
                if (cases[i].unit == unit) {
                    EXPECT_EQ(batch[i], expected(cases[i], layout)) << cases[i].name;
                }
        }
    }
}

// Random texts: every byte value, CR LF, words across every buffer's edges
// and an end of text now and then; by letters, letters of one to eight
// bytes, long words and byte order marks.
TEST(Layout, KeptMatchesTheModelsOnRandomTextsThroughEveryKernel)
{
    // The generator's seed is fixed, so a round named in a failure can be run again. Each round
    // draws from the same sequence, so adding or removing a draw changes the texts of the rounds
    // after it.
    std::mt19937 generator(34);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Even rounds use seed 1 and odd ones a drawn seed, while every third round takes the
        // other kind of byte text, so both kinds meet both sorts of seed.
        const std::uint32_t seed = round % 2 == 0 ? 1 : static_cast<std::uint32_t>(generator());
        const std::string bytes = round % 3 == 0 ? random_byte_text(generator, 1 + generator() % 300)
                                                 : random_text(generator, 1 + generator() % 300);
        const letter_model::Text letters = letter_model::random_letter_text(generator, 1 + generator() % 200, seed);
        const std::size_t buffer_size = 1 + generator() % 600;
        const std::size_t piece = 1 + generator() % 1000;
        const std::string bytes_kept = jumble_text_kept_model(bytes, seed);
        EXPECT_EQ(jumble_text(bytes, {Unit::bytes, seed, Layout::kept}), bytes_kept);
        EXPECT_EQ(jumble_text(letters.bytes, {Unit::letters, seed, Layout::kept}), letters.kept);
        for (const WordKernel* kernel : runnable_kernels()) {
            MemorySource bytes_source(bytes, piece);
            MemorySink bytes_sink;
            EXPECT_EQ(
                convert_in_memory(*kernel, bytes_source, bytes_sink, buffer_size, Unit::bytes, seed, Layout::kept).text,
                bytes_kept)
                << kernel->name << ", buffer " << buffer_size;
            MemorySource letters_source(letters.bytes, piece);
            MemorySink letters_sink;
            EXPECT_EQ(
                convert_in_memory(*kernel, letters_source, letters_sink, buffer_size, Unit::letters, seed, Layout::kept)
                    .text,
                letters.kept)
                << kernel->name << ", buffer " << buffer_size;
        }
    }
}

// Large pieces are converted where they lie, in rounds of a block, with
// words of many blocks among them.
TEST(Layout, KeptConvertsLargePiecesAndLongWords)
{
    std::mt19937 generator(35);
    std::string text = english_like_prose(generator, 600000);
    // This run has no separators of its own and joins whatever word bytes touch it. The later
    // insertion at 100000 adds 70003 bytes in front and moves it to 370003, so in pieces of 100000
    // bytes the six from 400000 to 999999 hold nothing but "w".
    text.insert(300000, std::string(700000, 'w'));
    text.insert(100000, " " + std::string(70000, 'x') + "\r\n");
    for (const std::uint32_t seed : {1u, 9u}) {
        const std::string want = jumble_text_kept_model(text, seed);
        EXPECT_EQ(jumble_text(text, {Unit::bytes, seed, Layout::kept}), want);
        EXPECT_EQ(jumble_text(text, {Unit::letters, seed, Layout::kept}), want); // ASCII: letters are bytes
        Converter converter({Unit::bytes, seed, Layout::kept});
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += 100000)
            converter.feed(std::string_view(text).substr(at, 100000), out);
        converter.finish(out);
        EXPECT_EQ(out, want);
    }
}

// Texts long enough for the kept kernels' groups of blocks, whose draws are
// made ready a group at a time: the densest words behind every lead, dense
// words after every number of draws taken, and prose that an end of text
// cuts at a block's edge, inside a group and near the end.
TEST(Layout, KeptTakesTheDrawsOfDenseAndLongTextsThroughEveryKernel)
{
    struct LongText {
        std::string name;
        std::string text;
    };
    std::vector<LongText> texts;
    // Where one separator follows each word, the pattern repeats every length + 1 bytes, so leads
    // of 0 to length try each of its alignments against a block's edge: five for words of four
    // bytes, eight for words of seven.
    for (std::size_t length = 4; length <= 7; ++length)
        for (std::size_t lead = 0; lead <= length; ++lead)
            texts.push_back({std::to_string(length) + "-byte words behind " + std::to_string(lead) + " spaces",
                             std::string(lead, ' ') + densest_words(length, 3 * largest_group_bytes)});
    std::mt19937 generator(36);
    texts.push_back({"words of four to seven bytes", densest_mixed_words(generator, 20000)});
    // The sparse words vary how many draws are already taken when the dense ones begin. The dense
    // part's size varies too, from one largest group to just under two: a count of 7 adds 259
    // bytes, modulo the group's size.
    for (std::size_t count = 0; count <= most_sparse_words; count += 7)
        texts.push_back({std::to_string(count) + " sparse words, then dense ones",
                         words_spread_over(count, 2 * largest_group_bytes) +
                             densest_words(4, largest_group_bytes + count * 37 % largest_group_bytes)});
    // The prose must hold no 0x1A of its own, or the text would end before the one inserted. With
    // blocks of 64 bytes, 63, 64 and 65 lie around the first edge, and 1088 is 17 blocks exactly.
    // Words follow each end, so a kernel that reads on past it gives too much output.
    const std::string prose = random_text_without_end_of_text(30000, 37);
    for (const std::size_t end : {0, 1, 63, 64, 65, 127, 1000, 1088, 1089, 2047, 5000, 29950, 29999})
        texts.push_back(
            {"an end of text at " + std::to_string(end), prose.substr(0, end) + '\x1A' + prose.substr(end)});
    for (const LongText& long_text : texts) {
        // The model is called without a seed and compared with conversions of seed 1, so its
        // default has to stay 1.
        const std::string expected = jumble_text_kept_model(long_text.text);
        for (const WordKernel* kernel : runnable_kernels()) {
            // 1000 is not a multiple of 64, so its ranges end inside a block, unlike those of the
            // other two sizes.
            for (const std::size_t buffer_size : {std::size_t{1000}, std::size_t{4096}, std::size_t{65536}}) {
                MemorySource source(long_text.text);
                MemorySink sink;
                ASSERT_TRUE(same_text(
                    convert_in_memory(*kernel, source, sink, buffer_size, Unit::bytes, 1, Layout::kept).text, expected))
                    << long_text.name << ", " << kernel->name << ", buffer " << buffer_size;
            }
        }
        ASSERT_TRUE(same_text(jumble_text(long_text.text, {Unit::bytes, 1, Layout::kept}), expected)) << long_text.name;
    }
}

} // namespace
