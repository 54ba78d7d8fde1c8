#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jumble {

// The linear congruential generator that decides how each word is jumbled.
// It starts from the same state on every run, so one input always gives the
// same output.
class RandomSource {
public:
    static constexpr std::uint64_t multiplier = 0x0000015A00004E35u;
    static constexpr std::uint64_t increment = 1u;

    // The starting state: the one that reseed(1) leaves.
    RandomSource() { reseed(1); }

    // low = seed, high = 0, then one 32-bit step on low alone; the value
    // that step yields is thrown away.
    void reseed(std::uint32_t seed);

    // One 64-bit step; returns the new high word with its top bit cleared.
    std::uint32_t next_value()
    {
        state_ = state_ * multiplier + increment;
        return static_cast<std::uint32_t>(state_ >> 32) & 0x7FFFFFFFu;
    }

    // 0 for n == 0 (the state stays); otherwise next_value() mod n.
    std::int32_t draw_below(std::int32_t n)
    {
        if (n == 0)
            return 0;
        return static_cast<std::int32_t>(next_value()) % n;
    }

    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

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
