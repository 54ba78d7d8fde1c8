#pragma once

// The draws of the generator computed ahead and not yet used, shared by the
// word kernels and the loop around them.
#include <array>
#include <cstdint>

#include "random_source.hpp"

namespace jumble {

// Bits `position` to `end` of `words`, the next first.
struct DrawQueue {
    static constexpr unsigned capacity = 8; // blocks of 64 draws
    // The most draws one request can have ready: a full queue, less all but
    // one draw of a block that is already being used.
    static constexpr unsigned most_ready = 64 * capacity - 63;

    explicit DrawQueue(const RandomSource& start) : blocks(start) {}

    DrawBlocks blocks;
    // One more word than the capacity, always 0, so that reading the two
    // words around any position stays inside.
    std::array<std::uint64_t, capacity + 1> words{};
    unsigned position = 0;
    unsigned end = 0; // a whole number of blocks
};

} // namespace jumble
