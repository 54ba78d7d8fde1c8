#pragma once

#include <cstdint>

// The linear congruential generator that decides how each word is jumbled.
// It starts from the same state on every run, so one input always gives the
// same output.
class RandomSource {
public:
    // The starting state: the one that reseed(1) leaves.
    RandomSource() { reseed(1); }

    // low = seed, high = 0, then one 32-bit step on low alone; the value
    // that step yields is thrown away.
    void reseed(std::uint32_t seed);

    // One 64-bit step; returns the new high word with its top bit cleared.
    std::uint32_t next_value()
    {
        state_ = step(state_);
        return high_value(state_);
    }

    // 0 for n == 0 (the state stays); otherwise next_value() mod n.
    std::int32_t draw_below(std::int32_t n)
    {
        if (n == 0)
            return 0;
        return static_cast<std::int32_t>(next_value()) % n;
    }

    // draw_below(2) when wanted; otherwise the state stays and the result
    // means nothing. Free of branches, for loops that must not guess
    // whether a word is long enough to draw.
    std::uint32_t draw_bit_if(bool wanted)
    {
        const std::uint64_t next = step(state_);
        state_ = wanted ? next : state_;
        return high_value(next) & 1u;
    }

private:
    static constexpr std::uint64_t multiplier = 0x0000015A00004E35u;

    static std::uint64_t step(std::uint64_t state) { return state * multiplier + 1u; }
    static std::uint32_t high_value(std::uint64_t state)
    {
        return static_cast<std::uint32_t>(state >> 32) & 0x7FFFFFFFu;
    }

    std::uint64_t state_;
};
