#pragma once

// Helpers for the kernels and the loop around them. Each kernel's file is
// compiled for its own instruction set, so everything here has internal
// linkage: no copy compiled for a newer set can stand in for another file's.
#include <cstdint>

#include "word_loop.hpp"

namespace {

// The next `count` (at most 63) draws in the low bits of the result, the
// first in bit 0; the bits above them mean nothing. `refill` computes the
// 64 draws after those in `ahead`.
template <class Refill>
inline std::uint64_t take_draws(DrawQueue& queue, unsigned count, Refill refill)
{
    if (count <= queue.available) {
        const std::uint64_t draws = queue.pending;
        queue.pending >>= count;
        queue.available -= count;
        return draws;
    }
    const std::uint64_t fresh = queue.ahead;
    queue.ahead = refill(queue.blocks);
    const std::uint64_t draws = queue.pending | (fresh << queue.available);
    const unsigned from_fresh = count - queue.available;
    queue.pending = fresh >> from_fresh;
    queue.available = 64 - from_fresh;
    return draws;
}

inline std::uint64_t refill_scalar(DrawBlocks& blocks) { return blocks.next(); }

} // namespace
