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
// steps at once, so that no multiplication waits for another.
struct DrawBlocks {
    static constexpr std::size_t lane_count = 8;
    static constexpr GeneratorJump lane_step = generator_jump(lane_count);

    explicit DrawBlocks(const RandomSource& start);

    // The next 64 draws, the first in bit 0.
    std::uint64_t next();

    // Public for the kernels that compute the rounds in vector registers.
    std::array<std::uint64_t, lane_count> lanes;
};

} // namespace jumble
