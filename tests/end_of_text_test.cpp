// The byte 0x1A ends the text wherever it stands: the kernels find it in the
// same loads as the separators, so every place it can meet a window, a block
// or a word is held against the whole-text model, through every kernel.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "draw_queue.hpp"
#include "kernels/word_kernel.hpp"
#include "support/memory_streams.hpp"
#include "support/random_text.hpp"
#include "support/text_model.hpp"
#include "word_loop.hpp"

namespace {

class EndOfText : public testing::TestWithParam<const jumble::WordKernel*> {
protected:
    void SetUp() override
    {
        if (!kernel().runs_here())
            GTEST_SKIP() << lacks_instructions(kernel());
    }

    const jumble::WordKernel& kernel() const { return *GetParam(); }

    // Converts `text` with a buffer of `buffer_size` and compares with the model.
    void expect_model(const std::string& text, std::size_t buffer_size, const std::string& where)
    {
        MemorySource source(text);
        MemorySink sink;
        const Converted got = convert_in_memory(kernel(), source, sink, buffer_size);
        ASSERT_EQ(got.text, jumble_text_model(text)) << where << ", buffer " << buffer_size;
        ASSERT_FALSE(got.result.read_failed);
        ASSERT_EQ(got.closes, 1);
    }
};

TEST_P(EndOfText, AtEveryPositionOfAWindowAndOfABlock)
{
    for (std::size_t buffer_size : {64, 1000}) {
        const std::string words = random_text_without_end_of_text(3 * buffer_size, 3);
        for (std::size_t position = 0; position < 2 * buffer_size + 64; ++position) {
            std::string text = words;
            text[position] = '\x1A';
            expect_model(text, buffer_size, "0x1A at " + std::to_string(position));
        }
    }
}

TEST_P(EndOfText, AroundTheBlocksOfTheDefaultSize)
{
    constexpr std::size_t block = jumble::default_buffer_size;
    const std::string words = random_text_without_end_of_text(2 * block + 1000, 4);
    for (std::size_t position :
         {std::size_t{0}, std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{63}, std::size_t{64}, block / 2,
          block - 57, block - 8, block - 2, block - 1, block, block + 1, block + 7, 2 * block - 1, 2 * block + 999}) {
        std::string text = words;
        text[position] = '\x1A';
        expect_model(text, block, "0x1A at " + std::to_string(position));
    }
}

TEST_P(EndOfText, AtTheFirstAndTheLastByteAndTwiceInOneBlock)
{
    const std::string words = random_text_without_end_of_text(5000, 5);
    const struct {
        const char* name;
        std::vector<std::size_t> positions;
    } cases[] = {
        {"first byte", {0}},
        {"last byte", {words.size() - 1}},
        {"twice, far apart", {700, 3000}},
        {"twice, side by side", {1234, 1235}},
        {"twice in one window", {2000, 2040}},
    };
    for (const auto& c : cases)
        for (std::size_t buffer_size : {1, 7, 64, 4096, 8192}) {
            std::string text = words;
            for (std::size_t position : c.positions)
                text[position] = '\x1A';
            expect_model(text, buffer_size, c.name);
        }
}

// A word longer than a block passes through once its first seven bytes are
// out; 0x1A inside it ends it as a separator would, and at each offset from
// its start (the bytes that wait for the next block among them).
TEST_P(EndOfText, InsideAWordThatRunsAcrossBlocks)
{
    constexpr std::size_t buffer_size = 256;
    std::string word(3 * buffer_size, 'x');
    for (std::size_t i = 0; i < word.size(); ++i)
        word[i] = static_cast<char>('a' + i % 26);
    for (std::size_t start : {buffer_size - 3, buffer_size - 7, buffer_size - 100})
        for (std::size_t offset = 0; offset < 2 * buffer_size; ++offset) {
            std::string text = std::string(start - 1, 'w') + ' ' + word + " tail words";
            text[start + offset] = '\x1A';
            expect_model(text, buffer_size,
                         "word from " + std::to_string(start) + ", 0x1A " + std::to_string(offset) + " bytes in");
        }
}

// A kernel loads bytes on both sides of the range it is given, but what stands
// there is not its text: a 0x1A or a separator there changes nothing, at
// every length up to past the largest groups of windows.
TEST_P(EndOfText, BytesAroundTheRangeChangeNothing)
{
    constexpr std::size_t slack = jumble::kernel_slack;
    const std::string words = random_text_without_end_of_text(2100, 6);
    for (std::size_t size = 1; size <= words.size(); ++size)
        for (const char last : {' ', 'x'}) {
            std::string range = words.substr(0, size);
            range.back() = last;
            struct Result {
                std::size_t tail;
                std::string out;
                unsigned draw_position;
                unsigned draw_end;
                std::array<std::uint64_t, jumble::DrawBlocks::lane_count> lanes;
                bool operator==(const Result&) const = default;
            };
            std::vector<Result> results;
            for (const char around : {'w', '\x1A', ' '}) {
                const std::string bytes = std::string(slack, around) + range + std::string(slack, around);
                std::vector<unsigned char> out(size + 2 + slack);
                jumble::DrawQueue draws{jumble::RandomSource()};
                std::size_t out_size = 0;
                const std::size_t tail = kernel().convert_complete_words(
                    reinterpret_cast<const unsigned char*>(bytes.data()) + slack, size, out.data(), out_size, draws);
                results.push_back({tail, std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_size)),
                                   draws.position, draws.end, draws.blocks.lanes});
            }
            const std::string where = std::to_string(size) + " bytes ending in '" + last + "'";
            ASSERT_NE(results[0].tail, jumble::end_of_text_inside) << where;
            ASSERT_EQ(results[0].tail, last == ' ' ? size : range.find_last_of(" \t\n\v\f\r") + 1) << where;
            for (std::size_t i = 1; i < results.size(); ++i) {
                const std::string with = where + (i == 1 ? ", 0x1A around it" : ", spaces around it");
                ASSERT_EQ(results[i].tail, results[0].tail) << with;
                ASSERT_EQ(results[i].out, results[0].out) << with;
                ASSERT_TRUE(results[i] == results[0]) << with << ": other draws taken";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, EndOfText, testing::ValuesIn(kernels_under_test()),
                         [](const testing::TestParamInfo<const jumble::WordKernel*>& info) {
                             return std::string(info.param->name);
                         });

} // namespace
