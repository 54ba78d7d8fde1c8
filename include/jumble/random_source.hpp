#pragma once

#include <cstdint>

#include "jumble/export.hpp"

namespace jumble {

// The linear congruential generator that decides how each word is jumbled.
// It starts from the same state on every run, so one input always gives the
// same output. Nothing in it is shared: each object is a generator of its
// own, for one thread at a time.
class JUMBLE_API RandomSource {
public:
    static constexpr std::uint64_t multiplier = 0x0000015A00004E35u;
    static constexpr std::uint64_t increment = 1u;

    // The starting state: the one that reseed(1) leaves.
    RandomSource() noexcept { reseed(1); }
    // The state that reseed(seed) leaves.
    explicit RandomSource(std::uint32_t seed) noexcept { reseed(seed); }

    // low = seed, high = 0, then one 32-bit step on low alone; the value
    // that step yields is thrown away.
    void reseed(std::uint32_t seed) noexcept;

    // One 64-bit step; returns the new high word with its top bit cleared.
    std::uint32_t next_value() noexcept
    {
        state_ = state_ * multiplier + increment;
        return static_cast<std::uint32_t>(state_ >> 32) & 0x7FFFFFFFu;
    }

    // 0 for n == 0 (the state stays); otherwise next_value() mod n.
    std::int32_t draw_below(std::int32_t n) noexcept
    {
        if (n == 0)
            return 0;
        return static_cast<std::int32_t>(next_value()) % n;
    }

    // Moves the state on as `steps` calls of next_value() would, in a time
    // that grows with the number of the steps' bits, not with the steps.
    void discard(std::uint64_t steps) noexcept;

    std::uint64_t state() const noexcept { return state_; }

private:
    std::uint64_t state_;
};

} // namespace jumble
