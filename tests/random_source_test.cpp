#include <gtest/gtest.h>

#include <vector>

#include "kernel_support.hpp"
#include "random_source.hpp"

namespace {

const std::vector<int> first_draws{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1,
                                   1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1};

TEST(RandomSource, FirstValuesAfterStartUp)
{
    RandomSource source;
    const std::vector<std::uint32_t> expected{0x540DB565, 0x2816D39C, 0x722EC9FA, 0x22619AB8,
                                              0x09F56B38, 0x0A5FD7A3, 0x7CBB486C, 0x386FA49E};
    for (std::uint32_t value : expected)
        EXPECT_EQ(source.next_value(), value);
}

TEST(RandomSource, FirstDrawsBelowTwo)
{
    RandomSource source;
    for (int draw : first_draws)
        EXPECT_EQ(source.draw_below(2), draw);
}

TEST(RandomSource, ReseedOneGivesTheStartingState)
{
    RandomSource source;
    source.next_value();
    source.next_value();
    source.reseed(1);
    EXPECT_EQ(source.next_value(), 0x540DB565u);
}

TEST(RandomSource, DrawBelowZeroLeavesTheStateAlone)
{
    RandomSource source;
    EXPECT_EQ(source.draw_below(0), 0);
    EXPECT_EQ(source.draw_below(2), first_draws[0]);
}

TEST(RandomSource, DrawBelowIsTheValueModuloN)
{
    RandomSource values;
    RandomSource draws;
    for (std::int32_t n : {1, 3, 7, 1000, -2, -5, 0x7FFFFFFF}) {
        const auto value = static_cast<std::int32_t>(values.next_value());
        EXPECT_EQ(draws.draw_below(n), value % n) << "n = " << n;
    }
}

TEST(RandomSource, DrawBlocksGiveTheDrawsOneAtATimeGives)
{
    for (int skipped : {0, 1, 63, 1000}) {
        RandomSource one_at_a_time;
        for (int i = 0; i < skipped; ++i)
            one_at_a_time.draw_below(2);
        DrawBlocks blocks(one_at_a_time);
        for (int block = 0; block < 2000; ++block) {
            const std::uint64_t draws = blocks.next();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(static_cast<int>((draws >> i) & 1u), one_at_a_time.draw_below(2))
                    << "after " << skipped << " draws, block " << block << ", draw " << i;
        }
    }
}

TEST(RandomSource, DrawQueueGivesTheDrawsInOrderAcrossRefills)
{
    RandomSource one_at_a_time;
    DrawQueue queue(one_at_a_time);
    // Requests of every size a kernel makes, so that refills fall at every
    // position of a request, with single draws in between.
    for (int request = 0; request < 5000; ++request) {
        const unsigned count = static_cast<unsigned>((request * 7) % 14);
        ensure_draws(queue, count, [](DrawBlocks& blocks) { return blocks.next(); });
        const std::uint64_t draws = upcoming_draws(queue.words.data(), queue.position);
        queue.position += count;
        for (unsigned i = 0; i < count; ++i)
            ASSERT_EQ(static_cast<int>((draws >> i) & 1u), one_at_a_time.draw_below(2))
                << "request " << request << ", draw " << i;
        if (request % 3 == 0) {
            ASSERT_EQ(static_cast<int>(take_draw(queue)), one_at_a_time.draw_below(2)) << "request " << request;
        }
    }
}

} // namespace
