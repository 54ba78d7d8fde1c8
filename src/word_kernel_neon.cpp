// The kernel for 64-bit ARM, where NEON is always there: the design of the
// AVX-512 kernel in 16-byte registers. 64-byte windows 56 bytes apart give
// the separators as a mask; the words of four or more bytes, their length
// class and their draws come from shifts of it, without a branch per word;
// blends with the window one byte to the left and to the right do the
// exchanges; and where a window has a run of separators, tbl squeezes it
// into one space eight bytes at a time.
#include <arm_neon.h>

#include <array>
#include <cstring>

#include "window_masks.hpp"

namespace {

uint8x16_t load(const unsigned char* at) { return vld1q_u8(at); }

const uint8x16_t bit_weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// 0xFF for each separator byte, 0 for the others.
uint8x16_t separator_bytes(uint8x16_t bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const uint8x16_t control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8(0x09)), vdupq_n_u8(0x04));
    return vorrq_u8(control, vceqq_u8(bytes, vdupq_n_u8(0x20)));
}

// Bit i for byte i of the four parts, each byte 0xFF or 0.
std::uint64_t bit_mask(const uint8x16_t (&parts)[4])
{
    const uint8x16_t low = vpaddq_u8(vandq_u8(parts[0], bit_weights), vandq_u8(parts[1], bit_weights));
    const uint8x16_t high = vpaddq_u8(vandq_u8(parts[2], bit_weights), vandq_u8(parts[3], bit_weights));
    uint8x16_t sum = vpaddq_u8(low, high);
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

std::uint64_t separator_mask(const unsigned char* at)
{
    const uint8x16_t parts[4] = {separator_bytes(load(at)), separator_bytes(load(at + 16)),
                                 separator_bytes(load(at + 32)), separator_bytes(load(at + 48))};
    return bit_mask(parts);
}

// 0xFF for each byte whose bit in `bits` is set.
uint8x16_t byte_mask(std::uint64_t bits)
{
    const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(bits)),
                                          vdup_n_u8(static_cast<std::uint8_t>(bits >> 8)));
    return vtstq_u8(spread, bit_weights);
}

// pdep, which AArch64 lacks: spreads the low bits of `bits` over the set
// bits of `mask`, of which a window has at most most_draws_per_window. A
// fixed number of rounds, so that no branch follows the words.
std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask)
{
    std::uint64_t deposited = 0;
    for (unsigned round = 0; round < most_draws_per_window; ++round) {
        const std::uint64_t lowest = mask & (~mask + 1);
        deposited |= lowest & (0 - (bits & 1));
        bits >>= 1;
        mask ^= lowest;
    }
    return deposited;
}

// For each set of kept bytes of an 8-byte chunk, the positions that tbl
// takes them from, one after the other; 0xFF (nothing) after them.
constexpr std::array<std::uint64_t, 256> kept_positions = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned kept = 0; kept < 256; ++kept) {
        std::uint64_t positions = ~std::uint64_t{0};
        unsigned next = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((kept >> bit) & 1u) {
                positions &= ~(std::uint64_t{0xFF} << (8 * next));
                positions |= std::uint64_t{bit} << (8 * next);
                ++next;
            }
        table[kept] = positions;
    }
    return table;
}();

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out,
                                   std::size_t& out_size, DrawQueue& shared_draws)
{
    const std::size_t complete = after_last_separator(in, size, separator_mask);
    // A copy that the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    ExchangePlanner planner;
    SpaceRuns space_runs;
    const uint8x16_t space = vdupq_n_u8(0x20);
    unsigned char* next = out + out_size;
    const auto convert_window = [&](std::size_t base, std::uint64_t valid, std::uint64_t upcoming) {
        const unsigned char* const window = in + base;
        uint8x16_t bytes[4];
        uint8x16_t separator_parts[4];
        for (unsigned part = 0; part < 4; ++part) {
            bytes[part] = load(window + 16 * part);
            separator_parts[part] = separator_bytes(bytes[part]);
        }
        const std::uint64_t separators = bit_mask(separator_parts);
        const Exchanges exchanges = planner.plan(separators, valid, upcoming, deposit);
        alignas(16) unsigned char result[64];
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned char* const at = window + 16 * part;
            const unsigned shift = 16 * part;
            uint8x16_t moved = vbslq_u8(byte_mask(exchanges.take_right >> shift), load(at + 1), bytes[part]);
            moved = vbslq_u8(byte_mask(exchanges.take_left >> shift), load(at - 1), moved);
            vst1q_u8(result + 16 * part, vbslq_u8(separator_parts[part], space, moved));
        }
        const std::uint64_t kept = space_runs.kept(separators, valid);
        if (kept == stride_bytes) {
            std::memcpy(next, result, 64);
            next += window_stride;
        } else {
            for (unsigned chunk = 0; chunk < window_stride / 8; ++chunk) {
                const unsigned chunk_kept = (kept >> (8 * chunk)) & 0xFF;
                const uint8x8_t packed = vtbl1_u8(vld1_u8(result + 8 * chunk), vcreate_u8(kept_positions[chunk_kept]));
                vst1_u8(next, packed);
                next += __builtin_popcount(chunk_kept);
            }
        }
        return exchanges.draws_used;
    };
    for_each_window(0, complete, draws, refill_scalar, convert_window);
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

std::size_t find_separator(const unsigned char* in, std::size_t size)
{
    return first_separator(in, size, separator_mask);
}

bool runs_on_every_aarch64() { return true; }

} // namespace

extern const WordKernel neon_kernel{"neon", runs_on_every_aarch64, convert_complete_words, find_separator};
