#pragma once

// Layout::kept by bytes, written once for the vector kernels: the range
// copied 64 bytes at a time, every exchange of a block worked out as two
// bit masks (the bytes that take the next byte, and those that take the
// one before) and made by the kernel's blends. Each kernel supplies its
// instructions as static members of one type (`KeptInstructions` here):
//   Window load(const unsigned char* at)
//       the 64 bytes from `at`, with whatever the kernel works out from them;
//   std::uint64_t separators(const Window&), end_of_text(const Window&)
//       their separators and their end_of_text bytes, bit i for byte i;
//   void copy_exchanged(unsigned char* to, const unsigned char* at,
//                       std::uint64_t take_next, std::uint64_t take_previous)
//       writes to `to` the 64 bytes from `at`, byte i replaced by at[i + 1]
//       where take_next has bit i, by at[i - 1] where take_previous has it;
//   std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask)
//       pdep, for a mask of up to most_draws_per_block bits;
//   std::uint64_t refill(DrawBlocks&)   the next 64 draws.
// Internal linkage, as for everything a kernel includes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/draws.hpp"
#include "kernels/word_kernel.hpp"

namespace jumble {
namespace {

// At most this many words of four or more bytes start in a block of 64:
// one every five bytes.
constexpr unsigned most_draws_per_block = 13;

// pdep, for the kernels whose processors lack it: spreads the low bits of
// `bits` over the set bits of `mask`, of which there are at most
// most_draws_per_block. Rounds of a fixed number, so that no branch follows
// each word: seven, then the rest only where the mask has more bits, a
// branch on how dense the words are.
inline std::uint64_t deposit_in_rounds(std::uint64_t bits, std::uint64_t mask)
{
    std::uint64_t deposited = 0;
    const auto rounds = [&](unsigned count) {
        for (unsigned round = 0; round < count; ++round) {
            // Two operations from one round's mask to the next.
            const std::uint64_t rest = mask & (mask - 1);
            deposited |= (mask ^ rest) & (0 - (bits & 1));
            bits >>= 1;
            mask = rest;
        }
    };
    constexpr unsigned first_rounds = 7;
    rounds(first_rounds);
    if (mask != 0)
        rounds(most_draws_per_block - first_rounds);
    return deposited;
}

// The set bits of `mask`. Built for the baseline x86-64, std::popcount calls
// the compiler's library, and the call costs the loop its vector registers:
// there the bits are counted in the register.
inline unsigned count_bits(std::uint64_t mask)
{
#if defined(__x86_64__) && !defined(__POPCNT__)
    mask -= (mask >> 1) & 0x5555555555555555u;
    mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((mask * 0x0101010101010101u) >> 56);
#else
    return static_cast<unsigned>(std::popcount(mask));
#endif
}

// One read of 64 upcoming draws serves this many blocks.
constexpr unsigned blocks_per_draw_read = 4;
static_assert(blocks_per_draw_read * most_draws_per_block <= 64);

// The blocks whose draws are made ready at once.
constexpr std::size_t blocks_per_group = 16;

// What one block of the copy carries over into the next.
template <class KeptInstructions>
class BlockJumbler {
public:
    explicit BlockJumbler(std::uint64_t first_words) : words_(first_words) {}

    // Writes to `to` the block at `at`, whose word bits are the ones given
    // last, given those of the next; takes its draws from `upcoming`, the
    // next in bit 0, and returns how many.
    unsigned jumble(const unsigned char* at, std::uint64_t next, std::uint64_t upcoming, unsigned char* to)
    {
        // Bit i where byte i + shift is a word byte.
        const auto from = [&](unsigned shift) { return words_ >> shift | next << (64 - shift); };
        const std::uint64_t four = words_ & from(1) & from(2) & from(3);
        const std::uint64_t six = four & from(4) & from(5);
        const std::uint64_t seven = six & from(6);
        const std::uint64_t starts = four & ~(four << 1 | previous_top_);
        previous_top_ = four >> 63;
        words_ = next;
        // The draw of each start, at its place. The rule: with draw 1 bytes
        // 1 and 2 change places, and 3 and 4 in seven or more; with draw 0,
        // 2 and 3 in six or more.
        const std::uint64_t first_pair = KeptInstructions::deposit(upcoming, starts);
        const std::uint64_t second_pair = first_pair & seven;
        const std::uint64_t middle_pair = starts & ~first_pair & six;
        const std::uint64_t taking_next = carried_ | first_pair << 1 | middle_pair << 2 | second_pair << 3;
        carried_ = first_pair >> 63 | middle_pair >> 62 | second_pair >> 61;
        const std::uint64_t taking_previous = taking_next << 1 | previous_last_;
        previous_last_ = taking_next >> 63;
        KeptInstructions::copy_exchanged(to, at, taking_next, taking_previous);
        return count_bits(starts);
    }

private:
    std::uint64_t words_;             // bit i set where byte i of the block is a byte of a word
    std::uint64_t previous_top_ = 0;  // whether the last byte before starts four
    std::uint64_t carried_ = 0;       // bytes of this block that take the next, from words before it
    std::uint64_t previous_last_ = 0; // whether the last byte before takes the next
};

// WordKernel::copy_jumbling_words on the kernel's instructions.
template <class KeptInstructions>
std::size_t copy_jumbling_words_in_blocks(const unsigned char* in, std::size_t size, unsigned char* out,
                                          DrawQueue& shared_draws)
{
    using I = KeptInstructions;
    // Bit i set where byte block + i is a byte of a word; none from `size`
    // on, which an end of text brings forward.
    const auto word_bits = [&](std::size_t block) -> std::uint64_t {
        if (block >= size)
            return 0;
        const auto before_size = [&] {
            return size - block >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (size - block));
        };
        const auto window = I::load(in + block);
        const std::uint64_t ends = I::end_of_text(window) & before_size();
        if (ends != 0)
            size = block + static_cast<std::size_t>(std::countr_zero(ends));
        return ~I::separators(window) & before_size();
    };
    // A local copy, which the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    BlockJumbler<I> jumbler(word_bits(0));
    std::size_t block = 0;
    // Groups of blocks while the next block is whole and holds no end of
    // text, so that nothing cuts the bits; the position in the draws in a
    // register.
    bool whole = true;
    while (whole && block + (blocks_per_group + 1) * 64 <= size) {
        ensure_draws<blocks_per_group * most_draws_per_block>(draws, I::refill);
        unsigned position = draws.position;
        std::uint64_t upcoming = 0;
        for (std::size_t i = 0; i < blocks_per_group; ++i, block += 64) {
            const auto next = I::load(in + block + 64);
            if (I::end_of_text(next) != 0) {
                whole = false;
                break;
            }
            if (i % blocks_per_draw_read == 0)
                upcoming = upcoming_draws(draws.words.data(), position);
            const unsigned used = jumbler.jumble(in + block, ~I::separators(next), upcoming, out + block);
            upcoming >>= used;
            position += used;
        }
        draws.position = position;
    }
    for (; block < size; block += 64) {
        const std::uint64_t next = word_bits(block + 64);
        const std::size_t count = size - block < 64 ? size - block : 64;
        ensure_draws<most_draws_per_block>(draws, I::refill);
        alignas(64) unsigned char last[64];
        draws.position += jumbler.jumble(in + block, next, upcoming_draws(draws.words.data(), draws.position),
                                         count == 64 ? out + block : last);
        if (count < 64)
            std::memcpy(out + block, last, count);
    }
    shared_draws = draws;
    return size;
}

} // namespace
} // namespace jumble
