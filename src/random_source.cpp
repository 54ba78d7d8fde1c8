#include "random_source.hpp"

namespace jumble {

void RandomSource::reseed(std::uint32_t seed) noexcept
{
    constexpr std::uint32_t seeding_multiplier = 0x015A4E35u;
    // The 32-bit step wraps modulo 2^32 through unsigned arithmetic.
    const std::uint32_t low = seed * seeding_multiplier + 1u;
    state_ = low;
}

void RandomSource::discard(std::uint64_t steps) noexcept
{
    // The steps x -> x * a + c compose into x -> x * m + i; `power` is the
    // step taken 2^k times, for each bit k of `steps`.
    GeneratorJump jump{1, 0};
    GeneratorJump power{multiplier, increment};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u)
            jump = {jump.multiplier * power.multiplier, jump.increment * power.multiplier + power.increment};
        power = {power.multiplier * power.multiplier, power.increment * (power.multiplier + 1)};
    }
    state_ = state_ * jump.multiplier + jump.increment;
}

DrawBlocks::DrawBlocks(const RandomSource& start)
{
    std::uint64_t state = start.state();
    for (std::uint64_t& lane : lanes) {
        state = state * RandomSource::multiplier + RandomSource::increment;
        lane = state;
    }
}

std::uint64_t DrawBlocks::next()
{
    std::uint64_t draws = 0;
    for (std::size_t round = 0; round < rounds; ++round)
        for (std::size_t lane = 0; lane < lane_count; ++lane) {
            draws |= ((lanes[lane] >> 32) & 1u) << (round * lane_count + lane);
            lanes[lane] = lanes[lane] * lane_step.multiplier + lane_step.increment;
        }
    return draws;
}

} // namespace jumble
