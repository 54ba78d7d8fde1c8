/*
 * Pins the generator's output to fixed numbers, then uses draws taken one at a time as the
 * reference for the faster ways through the same sequence. Jumps with discard are compared by
 * state, while DrawBlocks and DrawQueue are compared draw by draw. Those comparisons run two
 * generators in lockstep from the same state, so a single value too many or too few on either side
 * shows up as a mismatch from there on.
 */
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "kernels/draws.hpp"
#include "random_source.hpp"

using namespace jumble;

namespace {

// Each entry is the low bit of one value from the starting state: 0x540DB565 is odd and gives 1,
// 0x2816D39C is even and gives 0.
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
    // The state has moved two values on by now, so a reseed that did nothing would give the third
    // value, 0x722EC9FA, instead of the first.
    source.reseed(1);
    EXPECT_EQ(source.next_value(), 0x540DB565u);
}

TEST(RandomSource, DrawBelowZeroLeavesTheStateAlone)
{
    RandomSource source;
    EXPECT_EQ(source.draw_below(0), 0);
    // Had the draw below zero used up a value, this would be the second draw, 0, and not the
    // first, 1.
    EXPECT_EQ(source.draw_below(2), first_draws[0]);
}

TEST(RandomSource, DrawBelowIsTheValueModuloN)
{
    RandomSource values;
    RandomSource draws;
    for (std::int32_t n : {1, 3, 7, 1000, -2, -5, 0x7FFFFFFF}) {
        const auto value = static_cast<std::int32_t>(values.next_value());
        // The remainder is signed and takes the sign of the value, not of n. Both sources must
        // move one value per draw even for n = 1, where the result is 0 whatever the value.
        EXPECT_EQ(draws.draw_below(n), value % n) << "n = " << n;
    }
}

TEST(RandomSource, DiscardMovesOnAsThatManyValuesWould)
{
    for (const std::uint32_t seed : {1u, 0u, 0xFFFFFFFFu}) {
        for (const std::uint64_t steps : {0u, 1u, 2u, 3u, 63u, 64u, 1000u, 123457u}) {
            RandomSource stepped(seed);
            for (std::uint64_t i = 0; i < steps; ++i)
                stepped.next_value();
            RandomSource jumped(seed);
            jumped.discard(steps);
            EXPECT_EQ(jumped.state(), stepped.state()) << "seed " << seed << ", " << steps << " steps";
        }
    }
}

TEST(RandomSource, DiscardedStepsAddUpOverTheWholePeriod)
{
    // The generator goes through all 2^64 states before it comes back.
    RandomSource source;
    const std::uint64_t start = source.state();
    // This is 2^64 - 1 steps, one short of the full cycle, so the single value taken below must
    // close it.
    source.discard(0xFFFFFFFFFFFFFFFFu);
    EXPECT_NE(source.state(), start);
    source.next_value();
    EXPECT_EQ(source.state(), start);

    RandomSource in_two(7);
    in_two.discard(0x123456789ABCull);
    in_two.discard(0xFEDCBA987654ull);
    RandomSource in_one(7);
    in_one.discard(0x123456789ABCull + 0xFEDCBA987654ull);
    EXPECT_EQ(in_two.state(), in_one.state());
}

TEST(RandomSource, DrawBlocksGiveTheDrawsOneAtATimeGives)
{
    for (int skipped : {0, 1, 63, 1000}) {
        RandomSource one_at_a_time;
        for (int i = 0; i < skipped; ++i)
            one_at_a_time.draw_below(2);
        DrawBlocks blocks(one_at_a_time);
        for (int block = 0; block < 2000; ++block) {
            // Bit 0 of a block is its earliest draw and bit 63 its latest.
            const std::uint64_t draws = blocks.next();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(static_cast<int>((draws >> i) & 1u), one_at_a_time.draw_below(2))
                    << "after " << skipped << " draws, block " << block << ", draw " << i;
        }
    }
}

template <unsigned count>
void ensure_draws_of_blocks(DrawQueue& queue)
{
    ensure_draws<count>(queue, [](DrawBlocks& blocks) { return blocks.next(); });
}

// ensure_draws<count> for each count from 0 to the most draws a request may
// ask for, indexed by the count.
template <unsigned... counts>
constexpr std::array<void (*)(DrawQueue&), sizeof...(counts)>
ensure_draws_by_count(std::integer_sequence<unsigned, counts...>)
{
    return {&ensure_draws_of_blocks<counts>...};
}

// The sequence stops one below its argument, so the + 1 makes most_ready itself a valid index.
constexpr auto ensure_draws_at_run_time =
    ensure_draws_by_count(std::make_integer_sequence<unsigned, DrawQueue::most_ready + 1>());

TEST(RandomSource, DrawQueueGivesTheDrawsInOrderAcrossRefills)
{
    RandomSource one_at_a_time;
    DrawQueue queue(one_at_a_time);
    // Requests of every size up to the largest a queue can serve, so that
    // refills fall at every position of a request, with single draws in
    // between. The draws of a request are read 64 at a time, as the kernels
    // read them.
    for (int request = 0; request < 5000; ++request) {
        const unsigned count = request % 50 == 49 ? DrawQueue::most_ready : static_cast<unsigned>((request * 7) % 14);
        ensure_draws_at_run_time[count](queue);
        ASSERT_GE(queue.end - queue.position, count) << "request " << request;
        std::uint64_t draws = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (i % 64 == 0)
                draws = upcoming_draws(queue.words.data(), queue.position + i);
            ASSERT_EQ(static_cast<int>((draws >> (i % 64)) & 1u), one_at_a_time.draw_below(2))
                << "request " << request << ", draw " << i;
        }
        // Reading through upcoming_draws leaves the position where it was, so the request's draws
        // are marked as used here; otherwise the next request would see them again.
        queue.position += count;
        if (request % 3 == 0) {
            ASSERT_EQ(static_cast<int>(take_draw(queue)), one_at_a_time.draw_below(2)) << "request " << request;
        }
    }
}

} // namespace
