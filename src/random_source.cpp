#include "random_source.hpp"

void RandomSource::reseed(std::uint32_t seed)
{
    constexpr std::uint32_t seeding_multiplier = 0x015A4E35u;
    // The 32-bit step wraps modulo 2^32 through unsigned arithmetic.
    const std::uint32_t low = seed * seeding_multiplier + 1u;
    state_ = low;
}
