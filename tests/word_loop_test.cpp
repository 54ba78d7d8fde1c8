#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/dense_text.hpp"
#include "support/guarded_memory.hpp"
#include "support/letter_model.hpp"
#include "support/memory_streams.hpp"
#include "support/random_text.hpp"
#include "support/same_text.hpp"
#include "support/text_model.hpp"
#include "word_loop.hpp"

using namespace jumble;

namespace {

const std::vector<std::size_t> buffer_sizes{1, 2, 3, 6, 7, 8, 13, 64, 65, 1000, 4096};

class WordLoop : public testing::TestWithParam<const WordKernel*> {
protected:
    void SetUp() override
    {
        if (!kernel().runs_here())
            GTEST_SKIP() << lacks_instructions(kernel());
    }

    const WordKernel& kernel() const { return *GetParam(); }
};

TEST_P(WordLoop, MatchesTheWholeTextModelOnRandomTexts)
{
    std::mt19937 generator(20261220);
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_text(generator, 1 + round % 60);
        const std::string expected = jumble_text_model(text);
        for (std::size_t buffer_size : buffer_sizes) {
            MemorySource source(text);
            MemorySink sink;
            const Converted got = convert_in_memory(kernel(), source, sink, buffer_size);
            ASSERT_EQ(got.text, expected) << "round " << round << ", buffer " << buffer_size;
            ASSERT_FALSE(got.result.read_failed);
            ASSERT_FALSE(got.result.write_failed);
        }
    }
}

// By letters, every kernel converts the runs of ASCII, and words of
// multi-byte letters meet the buffer's edges at every byte of theirs.
TEST_P(WordLoop, LettersMatchTheLetterModelThroughEveryBufferSize)
{
    std::mt19937 generator(17);
    for (int round = 0; round < 60; ++round) {
        const std::uint32_t seed = static_cast<std::uint32_t>(generator());
        const letter_model::Text text = letter_model::random_letter_text(generator, 1 + round * 5, seed);
        for (std::size_t buffer_size : buffer_sizes)
            for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::numeric_limits<std::size_t>::max()}) {
                MemorySource source(text.bytes, piece);
                MemorySink sink;
                ASSERT_EQ(convert_in_memory(kernel(), source, sink, buffer_size, Unit::letters, seed).text,
                          text.expected)
                    << "round " << round << ", buffer " << buffer_size << ", reads of " << piece;
            }
    }
}

TEST_P(WordLoop, HandlesShortReads)
{
    std::mt19937 generator(7);
    for (int round = 0; round < 50; ++round) {
        const std::string text = random_text(generator, 40);
        for (std::size_t piece : {1, 5, 7, 100}) {
            MemorySource source(text, piece);
            MemorySink sink;
            EXPECT_EQ(convert_in_memory(kernel(), source, sink, 64).text, jumble_text_model(text))
                << "round " << round << ", piece " << piece;
        }
    }
}

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST_P(WordLoop, ConvertsTheDocumentedExamples)
{
    const std::vector<TextCase> cases{
        {"empty", "", ""},
        {"only separators", " \t\r\n\v\f  \r\n", ""},
        {"mixed separators", "a bc\r\n\tdefg", "a bc dfeg "},
        {"leading and trailing separators", "\n\n  abcd  \n", "acbd "},
        {"no final line end", "one two three", "one two trhee "},
        {"end of text byte",
         "abcd\x1A"
         "efgh ijkl",
         "acbd "},
        {"end of text inside a word", "abcdefgh\x1Aijk", "acbedfgh "},
        {"no-break space inside a word",
         "ab\xA0"
         "cd",
         "a\xA0"
         "bcd "},
        {"NUL inside a word", std::string("ab\0cd", 5), std::string("a\0bcd ", 6)},
        {"short words keep the draw", "a ab abc abcd", "a ab abc acbd "},
    };
    for (const TextCase& c : cases)
        for (std::size_t buffer_size : buffer_sizes) {
            MemorySource source(c.input);
            MemorySink sink;
            EXPECT_EQ(convert_in_memory(kernel(), source, sink, buffer_size).text, c.expected)
                << c.name << ", buffer " << buffer_size;
        }
}

// Every byte value inside words and alone between two words, at every
// offset in a 64-byte window: exactly the six separators split words.
TEST_P(WordLoop, ClassifiesEveryByteValue)
{
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        std::string text;
        for (std::size_t k = 0; k < 70; ++k)
            text += "ab" + std::string(k % 6, 'c') + byte + "defg hijk " + byte + " lmno" + std::string(k % 3, ' ');
        const std::string expected = jumble_text_model(text);
        for (std::size_t buffer_size : {7, 64, 4096}) {
            MemorySource source(text);
            MemorySink sink;
            ASSERT_EQ(convert_in_memory(kernel(), source, sink, buffer_size).text, expected)
                << "byte 0x" << std::hex << value << std::dec << ", buffer " << buffer_size;
        }
    }
}

TEST_P(WordLoop, CrLfAndLfGiveTheSameOutput)
{
    const std::string lf = "first line\nsecond line here\n";
    const std::string crlf = "first line\r\nsecond line here\r\n";
    MemorySource lf_source(lf), crlf_source(crlf);
    MemorySink lf_sink, crlf_sink;
    EXPECT_EQ(convert_in_memory(kernel(), lf_source, lf_sink, 7).text,
              convert_in_memory(kernel(), crlf_source, crlf_sink, 7).text);
}

TEST_P(WordLoop, ConvertsAWordManyTimesLongerThanTheBuffer)
{
    std::string word(100000, 'x');
    for (std::size_t i = 0; i < word.size(); ++i)
        word[i] = static_cast<char>('a' + i % 26);
    const std::string text = "abcd " + word + " abcdefg " + word;
    for (std::size_t buffer_size : {7, 8, 4096, 65536}) {
        MemorySource source(text);
        MemorySink sink;
        EXPECT_EQ(convert_in_memory(kernel(), source, sink, buffer_size).text, jumble_text_model(text))
            << "buffer " << buffer_size;
    }
}

TEST_P(WordLoop, ReadFailureKeepsTheWordsReadBefore)
{
    const std::string text = "abcd efghij klmnopq rstu";
    for (std::size_t fail_after = 0; fail_after <= text.size(); ++fail_after)
        for (std::size_t buffer_size : {3, 8, 64}) {
            MemorySource source(text, 5, fail_after);
            MemorySink sink;
            const Converted got = convert_in_memory(kernel(), source, sink, buffer_size);
            // Failing ends the text where it failed.
            EXPECT_EQ(got.text, jumble_text_model(text.substr(0, fail_after)))
                << "fail after " << fail_after << ", buffer " << buffer_size;
            EXPECT_TRUE(got.result.read_failed);
            EXPECT_EQ(got.closes, 1);
        }
}

TEST_P(WordLoop, WriteFailuresAreReportedAndEarlierWritesKept)
{
    std::string words;
    for (int i = 0; i < 2000; ++i)
        words += "abcdefgh ";
    const std::string expected = jumble_text_model(words);
    for (std::size_t fail_at : {0, 1, 5}) {
        MemorySource source(words);
        MemorySink sink(fail_at);
        const Converted got = convert_in_memory(kernel(), source, sink, 1024);
        EXPECT_TRUE(got.result.write_failed) << "write " << fail_at;
        EXPECT_FALSE(got.result.read_failed);
        EXPECT_EQ(got.closes, 1);
        EXPECT_LT(got.text.size(), expected.size());
        EXPECT_EQ(got.text, expected.substr(0, got.text.size()));
        EXPECT_EQ(got.text.empty(), fail_at == 0);
    }
    MemorySource source(words);
    MemorySink failing_close(std::numeric_limits<std::size_t>::max(), true);
    const Converted got = convert_in_memory(kernel(), source, failing_close, 1024);
    EXPECT_TRUE(got.result.write_failed);
    EXPECT_EQ(got.text, expected);
}

// From ranges shorter than the kernels' groups of windows to the program's
// own buffer, which holds hundreds of them.
const std::vector<std::size_t> dense_buffer_sizes{97, 1000, 1800, 4096, 32768, default_buffer_size};

// Runs of the words that take the most draws, one word every five bytes for
// four-byte words, and five-, six- and seven-byte words as close as they go,
// behind every number of spaces up to a word and its space, which moves the
// words across the windows.
TEST_P(WordLoop, ConvertsRunsOfTheDensestWords)
{
    struct DenseText {
        std::string name;
        std::string text;
    };
    std::vector<DenseText> texts;
    for (std::size_t length = 4; length <= 7; ++length)
        for (std::size_t lead = 0; lead <= length; ++lead)
            texts.push_back({std::to_string(length) + "-byte words behind " + std::to_string(lead) + " spaces",
                             std::string(lead, ' ') + densest_words(length, 20 * largest_group_bytes)});
    std::mt19937 generator(3);
    texts.push_back({"words of four to seven bytes, over two buffers",
                     densest_mixed_words(generator, 2 * default_buffer_size + 5000)});
    for (const DenseText& dense : texts) {
        const std::string expected = jumble_text_model(dense.text);
        for (std::size_t buffer_size : dense_buffer_sizes) {
            MemorySource source(dense.text);
            MemorySink sink;
            ASSERT_TRUE(same_text(convert_in_memory(kernel(), source, sink, buffer_size).text, expected))
                << dense.name << ", buffer " << buffer_size;
        }
    }
}

// Dense four-byte words after a prefix of two of the largest groups that
// holds `count` words. As `count` grows by one, the draws left in the queue
// when the dense words start go down by one, through every point where a
// group refills it; so some group of dense words starts with just the draws
// that its reservation asks for, and no more. (After a few dense groups the
// queue refills at the same points whatever came before, so the dense runs
// are short.) They fill the windows after whole groups of 16 as far as they
// go, behind no group or one of the largest, or end where `count` says.
TEST_P(WordLoop, ConvertsDenseWordsAfterEveryNumberOfDrawsTaken)
{
    constexpr std::size_t longest_rest = 16 * 56 - 1;
    for (std::size_t count = 0; count <= most_sparse_words; ++count)
        for (std::size_t dense_bytes : {longest_rest, largest_group_bytes + longest_rest,
                                        largest_group_bytes + count * 37 % largest_group_bytes}) {
            const std::string text = words_spread_over(count, 2 * largest_group_bytes) + densest_words(4, dense_bytes);
            const std::string expected = jumble_text_model(text);
            for (std::size_t buffer_size : {std::size_t{4096}, default_buffer_size}) {
                MemorySource source(text);
                MemorySink sink;
                ASSERT_TRUE(same_text(convert_in_memory(kernel(), source, sink, buffer_size).text, expected))
                    << count << " words, then " << dense_bytes << " bytes of dense words; buffer " << buffer_size;
            }
        }
}

TEST_P(WordLoop, ConvertsEnglishLikeProse)
{
    std::mt19937 generator(1851);
    const std::string text = english_like_prose(generator, 600 * 1024);
    const std::string expected = jumble_text_model(text);
    for (std::size_t buffer_size :
         {std::size_t{7}, std::size_t{1000}, std::size_t{4096}, std::size_t{65536}, default_buffer_size}) {
        MemorySource source(text);
        MemorySink sink;
        EXPECT_TRUE(same_text(convert_in_memory(kernel(), source, sink, buffer_size).text, expected))
            << "buffer " << buffer_size;
    }
}

// Each exchange undoes itself, and a second pass meets the same words in the
// same order and so takes the same draws: it gives back the words.
TEST_P(WordLoop, JumblingTheOutputAgainGivesBackTheWords)
{
    std::mt19937 generator(77);
    for (int round = 0; round < 40; ++round) {
        const std::string text = random_byte_text(generator, 20 + round * 10);
        const std::string words = words_model(text);
        for (std::size_t buffer_size : {std::size_t{7}, std::size_t{64}, std::size_t{4096}, default_buffer_size}) {
            MemorySource source(text);
            MemorySink sink;
            MemorySource output(convert_in_memory(kernel(), source, sink, buffer_size).text);
            MemorySink again;
            ASSERT_TRUE(same_text(convert_in_memory(kernel(), output, again, buffer_size).text, words))
                << "round " << round << ", buffer " << buffer_size;
        }
    }
}

// What `stream` gives for `text` in one piece that ends it.
std::string converted_whole(WordStream& stream, const std::string& text)
{
    std::string out;
    stream.convert_piece({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, true, out);
    return out;
}

// count_draws(chunk) is how many draws the conversion takes for it: the
// words after the chunk come out as after that many words of four letters.
void expect_the_count_of_the_conversion(const WordKernel& kernel, const std::string& chunk, Unit unit,
                                        bool at_text_start)
{
    std::string probe;
    for (int word = 0; word < 64; ++word)
        probe += "abcd ";
    std::string padded = chunk + std::string(kernel_slack, '\0');
    const std::uint64_t count =
        count_draws(reinterpret_cast<const unsigned char*>(padded.data()), chunk.size(), unit, at_text_start, kernel);
    WordStream after_chunk(RandomSource(), unit, kernel);
    if (!at_text_start)
        after_chunk.continue_text();
    std::string after_count_words;
    for (std::uint64_t word = 0; word < count; ++word)
        after_count_words += "wxyz ";
    WordStream after_words(RandomSource(), unit, kernel);
    const std::string got = converted_whole(after_chunk, chunk + probe);
    const std::string expected = converted_whole(after_words, after_count_words + probe);
    ASSERT_GE(got.size(), probe.size());
    EXPECT_EQ(got.substr(got.size() - probe.size()), expected.substr(expected.size() - probe.size()))
        << count << " draws counted, " << (unit == Unit::letters ? "by letters" : "by bytes")
        << (at_text_start ? " at the text's start" : " inside the text");
}

TEST_P(WordLoop, CountsTheDrawsThatTheConversionTakes)
{
    // The byte order mark's bytes are one by letters only at the text's
    // start: inside it (files joined, each with its mark) they are U+FEFF,
    // a letter, here the fourth.
    for (const Unit unit : {Unit::bytes, Unit::letters})
        for (const bool at_text_start : {true, false})
            for (const std::string chunk : {"\xEF\xBB\xBFxyz ", "\xEF\xBB\xBF xyzw "})
                expect_the_count_of_the_conversion(kernel(), chunk, unit, at_text_start);
    // The letter model's texts, up to where a word ends before any 0x1A.
    std::mt19937 generator(35);
    for (int round = 0; round < 200; ++round) {
        std::string text = letter_model::random_letter_text(generator, 1 + round % 80, 1).bytes;
        text.resize(std::min(text.size(), text.find('\x1A')));
        text.resize(text.find_last_of(" \t\n\v\f\r") + 1);
        for (const Unit unit : {Unit::bytes, Unit::letters})
            expect_the_count_of_the_conversion(kernel(), text, unit, round % 2 == 0);
    }
}

// A kernel may read kernel_slack bytes on either side of its range, and no
// further: ranges of every length up to past two of the largest groups of
// windows, kernel_slack bytes from a guard page at their end and then at
// their start, converted as the model says.
TEST_P(WordLoop, ReadsNoFurtherThanItsSlackFromTheRange)
{
    std::mt19937 generator(4096);
    std::string words;
    while (words.size() < 2 * largest_group_bytes + 300)
        words += random_text(generator, 50);
    std::erase(words, '\x1A');
    const std::string padding(kernel_slack, 'p');
    for (std::size_t size = 1; size <= 2 * largest_group_bytes + 300; ++size) {
        const std::string range = words.substr(0, size);
        const std::size_t word_end = range.find_first_of(" \t\n\v\f\r");
        const std::size_t last_separator = range.find_last_of(" \t\n\v\f\r");
        const std::size_t tail = last_separator == std::string::npos ? 0 : last_separator + 1;
        for (const auto guard : {GuardedBytes::Guard::after, GuardedBytes::Guard::before}) {
            const GuardedBytes guarded(padding + range + padding, guard);
            const unsigned char* in = guarded.bytes() + kernel_slack;
            const std::string where = std::to_string(size) + " bytes, guard page " +
                                      (guard == GuardedBytes::Guard::after ? "after" : "before");
            ASSERT_EQ(kernel().find_word_end(in, size), std::min(word_end, size)) << where;
            std::vector<unsigned char> out(size + 2 + kernel_slack);
            std::size_t out_size = 0;
            DrawQueue draws{RandomSource()};
            ASSERT_EQ(kernel().convert_complete_words(in, size, out.data(), out_size, draws), tail) << where;
            ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_size)),
                      jumble_text_model(range.substr(0, tail)))
                << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, WordLoop, testing::ValuesIn(kernels_under_test()),
                         [](const testing::TestParamInfo<const WordKernel*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
