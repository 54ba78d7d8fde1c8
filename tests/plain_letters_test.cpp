// Each word kernel's plain letter kernel on its own, against a model of
// what a stretch is: ranges of ASCII, two-byte letters of several lead
// pairs and bytes that stop a stretch, at every alignment, with other bytes
// of the same kinds after the range, which must change nothing; and the
// expansion of what the mapping made, which must give the range back, with
// nothing written beyond the slack after what it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/plain_letters.hpp"
#include "support/memory_streams.hpp"

using namespace jumble;

namespace {

bool is_lead(unsigned char byte) { return byte >= 0xC0 && byte < 0xE0; }
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool is_separator_byte(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The lead bytes whose every code point is a letter of its own, as the
// letter tables list them for Unicode 17: Latin-1 letters and Latin
// Extended (C3-CB), Greek (CE, CF), Cyrillic (D0, D1, D3-D5) and Arabic
// letters of DA.
bool is_plain_lead(unsigned char byte)
{
    return (byte >= 0xC3 && byte <= 0xCB) || byte == 0xCE || byte == 0xCF || byte == 0xD0 || byte == 0xD1 ||
           (byte >= 0xD3 && byte <= 0xD5) || byte == 0xDA;
}

// The first byte that no stretch of two-byte letters of `pair` may hold,
// or `size`.
std::size_t model_stop(const std::string& in, std::size_t size, unsigned pair)
{
    for (std::size_t at = 0; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(in[at]);
        const bool after_lead = at > 0 && is_lead(static_cast<unsigned char>(in[at - 1]));
        if (byte == end_of_text || byte >= 0xE0 || (is_lead(byte) && (byte >> 1 != pair || !is_plain_lead(byte))) ||
            is_continuation(byte) != after_lead)
            return at;
    }
    return size;
}

// The first byte of in[0, size) that is not ASCII, or is end_of_text.
std::size_t model_ascii_stop(const std::string& in, std::size_t size)
{
    for (std::size_t at = 0; at < size; ++at)
        if (static_cast<unsigned char>(in[at]) >= 0x80 || in[at] == static_cast<char>(end_of_text))
            return at;
    return size;
}

// Where the bytes after the last separator before `end` start, or 0.
std::size_t after_last_separator_before(const std::string& in, std::size_t end)
{
    for (std::size_t at = end; at > 0; --at)
        if (is_separator_byte(static_cast<unsigned char>(in[at - 1])))
            return at;
    return 0;
}

// The letters of in[0, size) a byte each.
std::string model_mapped(const std::string& in, std::size_t size)
{
    std::string mapped;
    for (std::size_t at = 0; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(in[at]);
        if (!is_lead(byte)) {
            mapped += static_cast<char>(byte);
            continue;
        }
        const auto continuation = static_cast<unsigned char>(in[++at]);
        mapped += static_cast<char>(0x80 | (byte & 1) << 6 | (continuation & 0x3F));
    }
    return mapped;
}

// Texts of words whose letters are mostly plain, of the lead pair that the
// text leans to, with now and then a byte or letter that stops a stretch.
std::string random_range(std::mt19937& generator, std::size_t size)
{
    static const std::vector<std::string> plain = {"a",        "Z",        "7",        "'",        "\xD0\xB4",
                                                   "\xD1\x8F", "\xD0\x81", "\xC3\xA9", "\xC4\x9F", "\xCE\xB1",
                                                   "\xCF\x89", "\xD3\x98", "\xDA\xA9"};
    static const std::vector<std::string> separators = {" ", " ", "\n", "\t", "\r\n", "  "};
    static const std::vector<std::string> stopping = {
        "\x1A", "\xE2\x80\x94", "\xC2\xAB", "\xCC\x81",         "\x81",
        "\xD0", "\xC0\x80",     "\xFF",     "\xF0\x9F\x98\x80", "\xD2\x91"};
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    // Mostly ASCII and one script, so that stretches grow long.
    const std::size_t script = pick(plain.size());
    const unsigned stop_odds = 1 + static_cast<unsigned>(pick(400));
    std::string text;
    while (text.size() < size) {
        if (pick(7) == 0)
            text += separators[pick(separators.size())];
        else if (pick(stop_odds) == 0)
            text += stopping[pick(stopping.size())];
        else
            text += plain[pick(60) == 0 ? pick(plain.size()) : pick(2) == 0 ? script : pick(4)];
    }
    text.resize(size);
    return text;
}

class PlainLetters : public testing::TestWithParam<const WordKernel*> {
protected:
    void SetUp() override
    {
        if (!kernel().runs_here())
            GTEST_SKIP() << lacks_instructions(kernel());
        if (plain_letter_kernel_under_test(kernel()) == nullptr)
            GTEST_SKIP() << "the " << kernel().name << " kernel has no plain letter kernel";
    }

    const WordKernel& kernel() const { return *GetParam(); }
    const PlainLetterKernel& letters() const { return *plain_letter_kernel_under_test(kernel()); }
};

TEST_P(PlainLetters, StretchesAndTheirExpansionMatchTheModel)
{
    std::mt19937 generator(20261231);
    // The range, at each alignment, then other bytes of the same kinds: the
    // slack that the kernel may read.
    std::vector<unsigned char> in(64 + plain_letter_piece + kernel_slack);
    std::vector<unsigned char> mapped(plain_letter_piece + kernel_slack);
    std::vector<unsigned char> out(3 * plain_letter_piece + 2 * kernel_slack);
    constexpr unsigned char untouched = 0xA5;
    for (int round = 0; round < 6000; ++round) {
        const std::size_t size = round % 50 == 0 ? plain_letter_piece - round % 3
                                                 : std::uniform_int_distribution<std::size_t>(0, 400)(generator);
        const std::size_t alignment = static_cast<std::size_t>(round) % 64;
        const std::string text = random_range(generator, size + kernel_slack);
        std::copy(text.begin(), text.end(), in.begin() + static_cast<std::ptrdiff_t>(alignment));
        // The pair of the first two-byte letter, as the walk chooses it, or
        // now and then another.
        unsigned pair = 0x68;
        for (std::size_t at = 0; at < size; ++at)
            if (is_lead(static_cast<unsigned char>(text[at]))) {
                pair = static_cast<unsigned char>(text[at]) >> 1;
                break;
            }
        if (round % 5 == 0)
            pair = 0x60 + static_cast<unsigned>(round / 5) % 16;

        const PlainLetterStretch got = letters().map(in.data() + alignment, size, pair, mapped.data());
        const std::string context =
            "round " + std::to_string(round) + ", size " + std::to_string(size) + ", pair " + std::to_string(pair);

        const std::size_t ascii_stop = model_ascii_stop(text, size);
        const std::size_t ascii_end = after_last_separator_before(text, ascii_stop);
        const std::size_t stop = model_stop(text, size, pair);
        const std::size_t end = after_last_separator_before(text, stop);
        const std::string expected_mapped = model_mapped(text, end);
        const auto is = [&](std::size_t stretch, std::size_t mapped_size, std::size_t stopped, bool two_byte) {
            return got.size == stretch && got.mapped_size == mapped_size && got.stopped == stopped &&
                   got.has_two_byte_letters == two_byte;
        };
        // A stretch of ASCII alone is taken where it lies. Its end is looked
        // for only near where it stops: with a longer last word, the range
        // is all ASCII or its letters are mapped.
        const bool ascii = is(ascii_end, ascii_end, ascii_stop, false);
        if ((ascii_end > 0 && ascii_stop - ascii_end < 64) || (ascii_stop == size && ascii_end == 0)) {
            EXPECT_TRUE(ascii) << context << ": not the stretch of ASCII";
            continue;
        }
        if (ascii_stop == size) {
            EXPECT_TRUE(ascii || is(0, 0, size, false)) << context << ": not the stretch of ASCII";
            continue;
        }
        if (ascii)
            continue;
        ASSERT_EQ(got.stopped, stop) << context;
        ASSERT_EQ(got.size, end) << context;
        ASSERT_EQ(got.mapped_size, expected_mapped.size()) << context;
        ASSERT_EQ(got.has_two_byte_letters, expected_mapped.size() < end) << context;
        if (end == 0)
            continue;
        ASSERT_EQ(std::string(mapped.begin(), mapped.begin() + static_cast<std::ptrdiff_t>(got.mapped_size)),
                  expected_mapped)
            << context;

        // Back into UTF-8 from words of mapped letters with one space after
        // each, as the word kernel writes them, with other mapped bytes
        // after them.
        std::string words;
        for (const char byte : expected_mapped)
            if (!is_separator_byte(static_cast<unsigned char>(byte)))
                words += byte;
            else if (!words.empty() && words.back() != ' ')
                words += ' ';
        const std::size_t words_size = words.size();
        std::string expected_words;
        for (std::size_t at = 0; at < end; ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (!is_separator_byte(byte))
                expected_words += static_cast<char>(byte);
            else if (!expected_words.empty() && expected_words.back() != ' ')
                expected_words += ' ';
        }
        for (std::size_t after = 0; after < kernel_slack; ++after)
            words += "\xC1"
                     "a\xF0 "[after % 4];
        std::vector<unsigned char> words_bytes(words.begin(), words.end());
        std::fill(out.begin(), out.end(), untouched);
        const std::size_t written = letters().expand(words_bytes.data(), words_size, pair, out.data());
        ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), expected_words)
            << context;
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(written + kernel_slack), out.end(),
                                [](unsigned char byte) { return byte == untouched; }))
            << context << ": written past the slack";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, PlainLetters, testing::ValuesIn(kernels_under_test()),
                         [](const testing::TestParamInfo<const WordKernel*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
