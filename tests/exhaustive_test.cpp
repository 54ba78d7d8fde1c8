// Every text of up to seven bytes over an alphabet that holds every kind of
// byte the word loop treats apart (the separators at both ends of their
// range and the word bytes just outside it among them), through every word
// kernel at several buffer sizes, against the whole-text model.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "support/memory_streams.hpp"
#include "support/text_model.hpp"
#include "word_loop.hpp"

using namespace jumble;

namespace {

constexpr std::array<char, 10> alphabet{'a', '\x08', '\t', '\r', '\x0E', ' ', '\n', '\x1A', '\0', '\xFF'};
constexpr std::size_t longest = 7;
const std::vector<std::size_t> buffer_sizes{1, 3, 7, 64};
// The emulated AVX-512 kernel takes some six times as long as a native
// one: a size that cuts the texts into ranges and one that holds them whole.
const std::vector<std::size_t> emulated_kernel_buffer_sizes{3, 64};

// One shard for each kernel and first byte, so that the shards can run side
// by side and a kernel's shards can be chosen by its name.
class ExhaustiveSmallTexts : public testing::TestWithParam<std::tuple<const WordKernel*, std::size_t>> {
protected:
    void SetUp() override
    {
        if (!kernel().runs_here())
            GTEST_SKIP() << lacks_instructions(kernel());
    }

    const WordKernel& kernel() const { return *std::get<0>(GetParam()); }
    char first_byte() const { return alphabet[std::get<1>(GetParam())]; }
};

TEST_P(ExhaustiveSmallTexts, MatchTheModel)
{
    std::size_t checked = 0;
    std::string text;
    // Counts through every text that starts with this byte, shortest first:
    // `digits` holds the rest as numbers in base 10.
    for (std::size_t length = 1; length <= longest; ++length) {
        std::array<std::size_t, longest> digits{};
        text.assign(length, alphabet[0]);
        text[0] = first_byte();
        for (;;) {
            const std::string expected = jumble_text_model(text);
            for (std::size_t buffer_size : is_emulated(kernel()) ? emulated_kernel_buffer_sizes : buffer_sizes) {
                MemorySource source(text);
                MemorySink sink;
                const std::string got = convert_in_memory(kernel(), source, sink, buffer_size).text;
                if (got != expected) {
                    ADD_FAILURE() << testing::PrintToString(text) << " with buffer " << buffer_size << " gave "
                                  << testing::PrintToString(got) << ", not " << testing::PrintToString(expected);
                    return;
                }
            }
            ++checked;
            std::size_t position = 1;
            while (position < length && ++digits[position] == alphabet.size()) {
                digits[position] = 0;
                text[position] = alphabet[0];
                ++position;
            }
            if (position == length)
                break;
            text[position] = alphabet[digits[position]];
        }
    }
    // 10^0 + ... + 10^6 texts start with each byte.
    EXPECT_EQ(checked, 1111111u);
    RecordProperty("texts_checked", static_cast<int>(checked));
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ExhaustiveSmallTexts,
                         testing::Combine(testing::ValuesIn(kernels_under_test()),
                                          testing::Range<std::size_t>(0, alphabet.size())),
                         [](const testing::TestParamInfo<ExhaustiveSmallTexts::ParamType>& info) {
                             static const char digits[] = "0123456789abcdef";
                             const auto byte = static_cast<unsigned char>(alphabet[std::get<1>(info.param)]);
                             return std::string(std::get<0>(info.param)->name) + "_byte_" + digits[byte / 16] +
                                    digits[byte % 16];
                         });

TEST(ExhaustiveSmallTexts, EmptyText)
{
    for (const WordKernel* kernel : runnable_kernels()) {
        MemorySource source("");
        MemorySink sink;
        EXPECT_EQ(convert_in_memory(*kernel, source, sink, 1).text, "");
    }
}

} // namespace
