// The model that the differential tests trust, held against known results
// that do not come from the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_model.hpp"

namespace {

TEST(TextModel, GeneratorGivesTheKnownFirstDraws)
{
    // The draws for the default seed of 1, in order; the worked examples use up to the first six.
    const std::vector<int> expected{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1,
                                    1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1};
    model::Generator generator;
    std::vector<int> got;
    for (std::size_t i = 0; i < expected.size(); ++i)
        got.push_back(generator.next_draw());
    EXPECT_EQ(got, expected);
}

TEST(TextModel, ConvertsTheWorkedExamples)
{
    // Draw 1 on abcdefg swaps positions 1 and 2, then 3 and 4, giving acbedfg; draw 0 swaps 2 and
    // 3, giving abdcefg. Words under four bytes take no draw, so abcd after three short words
    // still gets the first 1.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a bc\r\n\tdefg", "a bc dfeg "},
        {"abcdefg abcdefg abcdefg abcdefg", "acbedfg abdcefg abdcefg abdcefg "},
        {"abcd abcd abcd abcd abcd abcd", "acbd abcd abcd abcd abcd acbd "},
        {"a ab abc abcd", "a ab abc acbd "},
        {"hello, abcdef", "hlelo, abdcef "},
        {"abcdefghij\x1A"
         "abcd",
         "acbedfghij "},
        {"\x08\x0E\x1F\x7F \t\n\v\f\r ", "\x08\x1F\x0E\x7F "},
        {"", ""},
    };
    // Each call starts a new generator, so every case begins at the first draw.
    for (const auto& c : cases)
        EXPECT_EQ(jumble_text_model(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(TextModel, WordsAreCutAtTheEndOfTextAndEachFollowedByOneSpace)
{
    // Literals are split after \x1A because the escape would take in the hex digits that follow;
    // explicit lengths keep the NUL from ending the string.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f ", ""},
        {"abcdefg", "abcdefg "},
        {"\r\n  one\ttwo\v\fthree  ", "one two three "},
        {"abcd\x1A"
         "efgh",
         "abcd "},
        {"\x1A"
         "abcd",
         ""},
        {std::string("a\0b \x08\x0E\x1F\x7F\xFF", 9), std::string("a\0b \x08\x0E\x1F\x7F\xFF ", 10)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words_model(c.input), c.expected) << testing::PrintToString(c.input);
}

} // namespace
