#pragma once

// The generator's draws computed many at a time, for the word kernels.
#include <array>
#include <cstddef>
#include <cstdint>

#include "jumble/random_source.hpp"

namespace jumble {

// k steps of the generator in one: x becomes x * a^k + c * (a^k - 1) / (a - 1).
struct GeneratorJump {
    std::uint64_t multiplier;
    std::uint64_t increment;
};

constexpr GeneratorJump generator_jump(unsigned steps)
{
    GeneratorJump jump{1, 0};
    for (unsigned i = 0; i < steps; ++i)
        jump = {jump.multiplier * RandomSource::multiplier,
                jump.increment * RandomSource::multiplier + RandomSource::increment};
    return jump;
}

// The draws of draw_below(2), 64 at a time, in the order one draw at a time
// gives them: the draw is bit 32 of the new state. Eight lanes hold the
// states one to eight steps ahead, and each round moves every lane eight
// steps at once, so that the lanes' multiplications need not wait for each
// other.
struct DrawBlocks {
    static constexpr std::size_t lane_count = 8;
    static constexpr std::size_t rounds = 64 / lane_count;
    static constexpr GeneratorJump lane_step = generator_jump(lane_count);
    // For the vector kernels, which move the lanes of every round straight
    // from where the block starts, so that no multiplication waits for
    // another: the lanes of round r + 1 are round_jumps[r] ahead, and the
    // next block starts round_jumps[rounds - 1] ahead.
    static constexpr std::array<GeneratorJump, rounds> round_jumps = [] {
        std::array<GeneratorJump, rounds> jumps{};
        for (unsigned round = 0; round < rounds; ++round)
            jumps[round] = generator_jump(lane_count * (round + 1));
        return jumps;
    }();

    explicit DrawBlocks(const RandomSource& start);

    // The next 64 draws, the first in bit 0.
    std::uint64_t next();

    // Public for the kernels that compute the rounds in vector registers.
    std::array<std::uint64_t, lane_count> lanes;
};

} // namespace jumble
