// The kernel for WebAssembly, whose 128-bit SIMD every current browser and
// node run, on the shared window loop: the masks of avx512 in 16-byte
// registers, blends with the window one byte to the left and to the right
// for the exchanges, the draws put onto the word starts in fixed rounds
// (there is no pdep), and where a window has a run of separators, a swizzle
// squeezes it into one space eight bytes at a time. WebAssembly has no
// cpuid: a build for it runs this kernel. The layout kept takes the same
// blends, on blocks of 64 bytes (kept_blocks.hpp).
#include <wasm_simd128.h>

#include <array>
#include <cstring>

#include "kernels/kept_byte_positions.hpp"
#include "kernels/windows.hpp"

namespace jumble::wasm_simd128 {
namespace {

v128_t load(const unsigned char* at) { return wasm_v128_load(at); }

// 0xFF for each separator byte, 0 for the others.
v128_t separator_bytes(v128_t bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const v128_t control = wasm_u8x16_le(wasm_i8x16_sub(bytes, wasm_i8x16_splat(0x09)), wasm_i8x16_splat(0x04));
    return wasm_v128_or(control, wasm_i8x16_eq(bytes, wasm_i8x16_splat(0x20)));
}

// Bit i for byte i of the four parts, each byte 0xFF or 0.
std::uint64_t bit_mask(const v128_t (&parts)[4])
{
    return static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[0])) |
           static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[1])) << 16 |
           static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[2])) << 32 |
           static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[3])) << 48;
}

// 0xFF for each byte whose bit in the low 16 of `bits` is set.
v128_t byte_mask(std::uint64_t bits)
{
    const v128_t bit_weights = wasm_u8x16_make(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
    const v128_t both = wasm_i16x8_splat(static_cast<std::int16_t>(bits));
    const v128_t spread = wasm_i8x16_shuffle(both, both, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    return wasm_i8x16_eq(wasm_v128_and(spread, bit_weights), bit_weights);
}

struct Instructions {
    struct Window {
        v128_t bytes[4];
        v128_t separator_parts[4];
    };

    static Window load(const unsigned char* at)
    {
        Window window;
        for (unsigned part = 0; part < 4; ++part) {
            window.bytes[part] = wasm_simd128::load(at + 16 * part);
            window.separator_parts[part] = separator_bytes(window.bytes[part]);
        }
        return window;
    }

    static std::uint64_t separators(const Window& window) { return bit_mask(window.separator_parts); }

    static std::uint64_t end_of_text(const Window& window)
    {
        const v128_t byte = wasm_i8x16_splat(jumble::end_of_text);
        const v128_t parts[4] = {wasm_i8x16_eq(window.bytes[0], byte), wasm_i8x16_eq(window.bytes[1], byte),
                                 wasm_i8x16_eq(window.bytes[2], byte), wasm_i8x16_eq(window.bytes[3], byte)};
        return bit_mask(parts);
    }

    // The end_of_text compares of the whole windows, or-ed together.
    struct EndOfTextTally {
        v128_t seen = wasm_i8x16_splat(0);
    };

    static void tally(EndOfTextTally& tally, const Window& window)
    {
        const v128_t byte = wasm_i8x16_splat(jumble::end_of_text);
        const v128_t low = wasm_v128_or(wasm_i8x16_eq(window.bytes[0], byte), wasm_i8x16_eq(window.bytes[1], byte));
        const v128_t high = wasm_v128_or(wasm_i8x16_eq(window.bytes[2], byte), wasm_i8x16_eq(window.bytes[3], byte));
        tally.seen = wasm_v128_or(tally.seen, wasm_v128_or(low, high));
    }

    static bool any(const EndOfTextTally& tally) { return wasm_v128_any_true(tally.seen); }

    static std::size_t store(unsigned char* next, const unsigned char* at, const Window& window, std::uint64_t,
                             const Exchanges& exchanges, std::uint64_t kept)
    {
        const v128_t space = wasm_i8x16_splat(0x20);
        v128_t result[4];
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned char* const from = at + 16 * part;
            const unsigned shift = 16 * part;
            v128_t moved = wasm_v128_bitselect(wasm_simd128::load(from + 1), window.bytes[part],
                                               byte_mask(exchanges.take_right >> shift));
            moved = wasm_v128_bitselect(wasm_simd128::load(from - 1), moved, byte_mask(exchanges.take_left >> shift));
            result[part] = wasm_v128_bitselect(space, moved, window.separator_parts[part]);
        }
        if (kept == stride_bytes) {
            // The bytes after the first 56 are overwritten by the next window.
            for (unsigned part = 0; part < 4; ++part)
                wasm_v128_store(next + 16 * part, result[part]);
            return window_stride;
        }
        // Each chunk squeezed from its register: a store of the window and
        // loads of its chunks would wait for each other.
        std::size_t stored = 0;
        for (unsigned chunk = 0; chunk < window_stride / 8; ++chunk) {
            const unsigned chunk_kept = (kept >> (8 * chunk)) & 0xFF;
            const v128_t positions = wasm_i64x2_splat(static_cast<std::int64_t>(
                kept_byte_positions[chunk_kept] | (chunk % 2 != 0 ? high_chunk_positions : 0)));
            const v128_t packed = wasm_i8x16_swizzle(result[chunk / 2], positions);
            const auto bytes = static_cast<std::uint64_t>(wasm_i64x2_extract_lane(packed, 0));
            std::memcpy(next + stored, &bytes, 8);
            stored += static_cast<std::size_t>(__builtin_popcount(chunk_kept));
        }
        return stored;
    }

    static void copy_exchanged(unsigned char* to, const unsigned char* at, std::uint64_t take_next,
                               std::uint64_t take_previous)
    {
        for (unsigned part = 0; part < 4; ++part) {
            const unsigned char* const from = at + 16 * part;
            const unsigned shift = 16 * part;
            const v128_t moved = wasm_v128_bitselect(wasm_simd128::load(from + 1), wasm_simd128::load(from),
                                                     byte_mask(take_next >> shift));
            wasm_v128_store(to + 16 * part, wasm_v128_bitselect(wasm_simd128::load(from - 1), moved,
                                                                byte_mask(take_previous >> shift)));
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

bool runs_in_every_webassembly_build() { return true; }

} // namespace
} // namespace jumble::wasm_simd128

namespace jumble {
extern const WordKernel wasm_simd128_kernel =
    window_kernel<wasm_simd128::Instructions>("wasm_simd128", wasm_simd128::runs_in_every_webassembly_build);
}
