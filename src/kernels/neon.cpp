// The kernel for 64-bit ARM, where NEON is always there, on the shared
// window loop in 16-byte registers: blends with the window one byte to the
// left and to the right do the exchanges, and where a window has a run of
// separators, tbl squeezes it into one space eight bytes at a time. The
// layout kept takes the same blends, on blocks of 64 bytes (kept_blocks.hpp).
#include <arm_neon.h>

#include <array>
#include <cstring>

#include "kernels/kept_byte_positions.hpp"
#include "kernels/windows.hpp"

namespace jumble::neon {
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

// 0xFF for each byte whose bit in `bits` is set.
uint8x16_t byte_mask(std::uint64_t bits)
{
    const uint8x16_t spread =
        vcombine_u8(vdup_n_u8(static_cast<std::uint8_t>(bits)), vdup_n_u8(static_cast<std::uint8_t>(bits >> 8)));
    return vtstq_u8(spread, bit_weights);
}

struct Instructions {
    struct Window {
        uint8x16_t bytes[4];
        uint8x16_t separator_parts[4];
    };

    static Window load(const unsigned char* at)
    {
        Window window;
        for (unsigned part = 0; part < 4; ++part) {
            window.bytes[part] = neon::load(at + 16 * part);
            window.separator_parts[part] = separator_bytes(window.bytes[part]);
        }
        return window;
    }

    static std::uint64_t separators(const Window& window) { return bit_mask(window.separator_parts); }

    static std::uint64_t end_of_text(const Window& window)
    {
        const uint8x16_t byte = vdupq_n_u8(jumble::end_of_text);
        const uint8x16_t parts[4] = {vceqq_u8(window.bytes[0], byte), vceqq_u8(window.bytes[1], byte),
                                     vceqq_u8(window.bytes[2], byte), vceqq_u8(window.bytes[3], byte)};
        return bit_mask(parts);
    }

    // The end_of_text compares of the whole windows, or-ed together.
    struct EndOfTextTally {
        uint8x16_t seen = vdupq_n_u8(0);
    };

    static void tally(EndOfTextTally& tally, const Window& window)
    {
        const uint8x16_t byte = vdupq_n_u8(jumble::end_of_text);
        const uint8x16_t low = vorrq_u8(vceqq_u8(window.bytes[0], byte), vceqq_u8(window.bytes[1], byte));
        const uint8x16_t high = vorrq_u8(vceqq_u8(window.bytes[2], byte), vceqq_u8(window.bytes[3], byte));
        tally.seen = vorrq_u8(tally.seen, vorrq_u8(low, high));
    }

    static bool any(const EndOfTextTally& tally) { return vmaxvq_u8(tally.seen) != 0; }

    static std::size_t store(unsigned char* next, const unsigned char* at, const Window& window, std::uint64_t,
                             const Exchanges& exchanges, std::uint64_t kept)
    {
        const uint8x16_t space = vdupq_n_u8(0x20);
        alignas(16) unsigned char result[64];
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned char* const from = at + 16 * part;
            const unsigned shift = 16 * part;
            uint8x16_t moved =
                vbslq_u8(byte_mask(exchanges.take_right >> shift), neon::load(from + 1), window.bytes[part]);
            moved = vbslq_u8(byte_mask(exchanges.take_left >> shift), neon::load(from - 1), moved);
            vst1q_u8(result + 16 * part, vbslq_u8(window.separator_parts[part], space, moved));
        }
        if (kept == stride_bytes) {
            std::memcpy(next, result, 64);
            return window_stride;
        }
        std::size_t stored = 0;
        for (unsigned chunk = 0; chunk < window_stride / 8; ++chunk) {
            const unsigned chunk_kept = (kept >> (8 * chunk)) & 0xFF;
            const uint8x8_t packed = vtbl1_u8(vld1_u8(result + 8 * chunk), vcreate_u8(kept_byte_positions[chunk_kept]));
            vst1_u8(next + stored, packed);
            stored += __builtin_popcount(chunk_kept);
        }
        return stored;
    }

    static void copy_exchanged(unsigned char* to, const unsigned char* at, std::uint64_t take_next,
                               std::uint64_t take_previous)
    {
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned char* const from = at + 16 * part;
            const unsigned shift = 16 * part;
            const uint8x16_t moved = vbslq_u8(byte_mask(take_next >> shift), neon::load(from + 1), neon::load(from));
            vst1q_u8(to + 16 * part, vbslq_u8(byte_mask(take_previous >> shift), neon::load(from - 1), moved));
        }
    }

    // No pdep: the rounds of kept_blocks.hpp, enough for a window too.
    static std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask)
    {
        static_assert(most_draws_per_block >= most_draws_per_window);
        return deposit_in_rounds(bits, mask);
    }

    static std::uint64_t refill(DrawBlocks& blocks) { return refill_scalar(blocks); }
};

bool runs_on_every_aarch64() { return true; }

} // namespace
} // namespace jumble::neon

namespace jumble {
extern const WordKernel neon_kernel = window_kernel<neon::Instructions>("neon", neon::runs_on_every_aarch64);
}
