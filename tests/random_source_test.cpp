#include <gtest/gtest.h>

#include <vector>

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

TEST(RandomSource, DrawBitIfAdvancesOnlyWhenWanted)
{
    RandomSource source;
    std::vector<int> taken;
    for (int i = 0; i < 64; ++i) {
        const bool wanted = i % 3 != 1;
        const std::uint32_t bit = source.draw_bit_if(wanted);
        if (wanted)
            taken.push_back(static_cast<int>(bit));
    }
    RandomSource reference;
    for (int bit : taken)
        EXPECT_EQ(bit, reference.draw_below(2));
}

} // namespace
