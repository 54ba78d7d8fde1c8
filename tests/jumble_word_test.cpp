/*
 * Checks the jumbling of single words against results written out by hand. Each test passes a word
 * and a random source through jumbled(), which returns the rearranged copy. The source carries its
 * state from word to word, so the tests can fix the draw for one word or follow the sequence of
 * draws over several.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jumble_word.hpp"

using namespace jumble;

namespace {

// A source whose first draw_below(2) gives `draw`.
RandomSource source_drawing(int draw)
{
    RandomSource source;
    if (draw == 0)
        source.draw_below(2); // the first draw of a run is 1, the second 0
    return source;
}

// The word is a copy that jumble_word rearranges in place; the source is a reference, so its next
// draw belongs to the next call.
std::string jumbled(std::string word, RandomSource& source)
{
    jumble_word({reinterpret_cast<unsigned char*>(word.data()), word.size()}, source);
    return word;
}

struct RuleCase {
    std::string word;
    int draw;
    std::string expected;
};

TEST(JumbleWord, FollowsTheRuleForEveryLengthClass)
{
    // Punctuation counts as part of the word: "hello," follows the pattern of "abcdef". With draw
    // 0 the third and fourth bytes change places, and as both are "l" the word looks untouched.
    const std::vector<RuleCase> cases{
        {"a", 1, "a"},
        {"ab", 1, "ab"},
        {"abc", 1, "abc"},
        {"abc", 0, "abc"},
        {"abcd", 1, "acbd"},
        {"abcd", 0, "abcd"},
        {"abcde", 1, "acbde"},
        {"abcde", 0, "abcde"},
        {"abcdef", 1, "acbdef"},
        {"abcdef", 0, "abdcef"},
        {"abcdefg", 1, "acbedfg"},
        {"abcdefg", 0, "abdcefg"},
        {"abcdefghij", 1, "acbedfghij"},
        {"abcdefghij", 0, "abdcefghij"},
        {"hello,", 1, "hlelo,"},
        {"hello,", 0, "hello,"},
    };
    for (const RuleCase& c : cases) {
        RandomSource source = source_drawing(c.draw);
        EXPECT_EQ(jumbled(c.word, source), c.expected) << c.word << " with draw " << c.draw;
    }
}

TEST(JumbleWord, ShortWordsTakeNoDraw)
{
    RandomSource source;
    for (std::string word : {"a", "ab", "abc"})
        EXPECT_EQ(jumbled(word, source), word);
    EXPECT_EQ(jumbled("abcd", source), "acbd"); // still the run's first draw
}

TEST(JumbleWord, SuccessiveWordsTakeSuccessiveDraws)
{
    // A new source draws 1, 0, 0, 0, 0, 1, one draw for each word; the two lists show the same
    // sequence for two lengths.
    RandomSource seven;
    for (const char* expected : {"acbedfg", "abdcefg", "abdcefg", "abdcefg"})
        EXPECT_EQ(jumbled("abcdefg", seven), expected);
    RandomSource four;
    for (const char* expected : {"acbd", "abcd", "abcd", "abcd", "abcd", "acbd"})
        EXPECT_EQ(jumbled("abcd", four), expected);
}

TEST(JumbleWord, MovesBytesAsBytes)
{
    RandomSource source;
    // Windows-1251 letters stay whole letters.
    EXPECT_EQ(jumbled("\xEF\xF0\xE8\xE2\xE5\xF2", source), "\xEF\xE8\xF0\xE2\xE5\xF2");
}

} // namespace
