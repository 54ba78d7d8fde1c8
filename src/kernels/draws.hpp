#pragma once

// Taking draws from the queue, for the kernels and the loop around them.
// Each kernel's file is compiled for its own instruction set, so everything
// here has internal linkage: no copy compiled for a newer set can stand in
// for another file's.
#include <cstdint>

#include "draw_queue.hpp"

namespace jumble {
namespace {

// Makes at least `count` draws ready. `refill` computes the next 64 from
// the blocks.
template <unsigned count, class Refill>
inline void ensure_draws(DrawQueue& queue, Refill refill)
{
    static_assert(count <= DrawQueue::most_ready, "more draws than the queue can have ready");
    if (queue.end - queue.position >= count)
        return;
    const unsigned used = queue.position / 64;
    for (unsigned word = used; word < queue.end / 64; ++word)
        queue.words[word - used] = queue.words[word];
    queue.position -= 64 * used;
    queue.end -= 64 * used;
    for (; queue.end < 64 * DrawQueue::capacity; queue.end += 64)
        queue.words[queue.end / 64] = refill(queue.blocks);
}

// The draws of a queue's `words` from `position` on, the next in bit 0;
// those past the ready ones mean nothing.
inline std::uint64_t upcoming_draws(const std::uint64_t* words, unsigned position)
{
    const unsigned word = position / 64;
    const unsigned bit = position % 64;
    return (words[word] >> bit) | ((words[word + 1] << 1) << (63 - bit));
}

inline std::uint64_t refill_scalar(DrawBlocks& blocks) { return blocks.next(); }

// One draw, for the kernels that go a word at a time.
inline std::uint32_t take_draw(DrawQueue& queue)
{
    ensure_draws<1>(queue, refill_scalar);
    const std::uint32_t draw = (queue.words[queue.position / 64] >> (queue.position % 64)) & 1u;
    ++queue.position;
    return draw;
}

} // namespace
} // namespace jumble
