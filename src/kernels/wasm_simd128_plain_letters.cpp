// Plain letters as bytes for WebAssembly's 128-bit SIMD (plain_letters.hpp),
// on the steps that the 16-byte kernels share: the kept bytes squeezed by
// one swizzle a register, eight bytes of it at a time. Compiled for the
// instructions of the wasm_simd128 word kernel.
#include <wasm_simd128.h>

#include <cstring>

#include "kernels/vector_plain_letters.hpp"

namespace jumble::wasm_simd128_plain_letters {
namespace {

// Supplies the shared plain-letter code with its 16-byte vector steps as static members, which the
// template at the end of the file takes as its argument. Most are one instruction each; the work
// is in store_kept, which packs the chosen bytes of a register.
struct Instructions {
    using Vector = v128_t;

    static Vector load(const unsigned char* at) { return wasm_v128_load(at); }
    static void store(unsigned char* at, Vector bytes) { wasm_v128_store(at, bytes); }
    static Vector splat(unsigned char byte) { return wasm_i8x16_splat(static_cast<char>(byte)); }
    static Vector bit_and(Vector a, Vector b) { return wasm_v128_and(a, b); }
    static Vector bit_or(Vector a, Vector b) { return wasm_v128_or(a, b); }
    static Vector bit_xor(Vector a, Vector b) { return wasm_v128_xor(a, b); }
    // The second operand is the one inverted: a & ~b.
    static Vector and_not(Vector a, Vector b) { return wasm_v128_andnot(a, b); }
    static Vector equal(Vector a, Vector b) { return wasm_i8x16_eq(a, b); }
    // Compares without sign, so bytes from 0x80 up count as large.
    static Vector at_most(Vector a, Vector b) { return wasm_u8x16_le(a, b); }
    static Vector subtract(Vector a, Vector b) { return wasm_i8x16_sub(a, b); }
    static Vector select(Vector mask, Vector a, Vector b) { return wasm_v128_bitselect(a, b, mask); }

    static Vector preceding(Vector before, Vector bytes)
    {
        // Index 15 is the last byte of `before`, 16 to 30 the first fifteen of `bytes`: each byte
        // gives way to the one ahead of it.
        return wasm_i8x16_shuffle(before, bytes, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
    }

    static Vector interleave_low(Vector a, Vector b)
    {
        return wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    }

    static Vector interleave_high(Vector a, Vector b)
    {
        return wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    }

    static std::uint64_t bit_mask(const Vector (&parts)[4])
    {
        // Widened before the shifts, since shifting a 32-bit value by 32 or 48 is undefined.
        return static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[0])) |
               static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[1])) << 16 |
               static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[2])) << 32 |
               static_cast<std::uint64_t>(wasm_i8x16_bitmask(parts[3])) << 48;
    }

    static bool any_top_bit(Vector bytes) { return wasm_i8x16_bitmask(bytes) != 0; }

    // Writes 16 bytes at most, whatever the count returned, so `at` needs that room. `kept` must
    // fit in 16 bits, as its upper part indexes the table unmasked.
    static std::size_t store_kept(unsigned char* at, Vector bytes, Vector, unsigned kept)
    {
        const unsigned low = kept & 0xFF, high = kept >> 8;
        const v128_t positions =
            wasm_i64x2_make(static_cast<std::int64_t>(kept_byte_positions[low]),
                            static_cast<std::int64_t>(kept_byte_positions[high] | high_chunk_positions));
        // With kept 0x0305, bytes 0 and 2 lead the low half and bytes 8 and 9 the high half.
        const v128_t packed = wasm_i8x16_swizzle(bytes, positions);
        const auto first = static_cast<std::uint64_t>(wasm_i64x2_extract_lane(packed, 0));
        const auto second = static_cast<std::uint64_t>(wasm_i64x2_extract_lane(packed, 1));
        const auto low_count = static_cast<std::size_t>(__builtin_popcount(low));
        std::memcpy(at, &first, 8);
        // Must come second: it overwrites the leftover bytes of the first store. For 0x0305 it
        // lands at at + 2, and 4 is returned.
        std::memcpy(at + low_count, &second, 8);
        return low_count + static_cast<std::size_t>(__builtin_popcount(high));
    }
};

} // namespace
} // namespace jumble::wasm_simd128_plain_letters

namespace jumble {
// Without extern, a const at namespace scope would be local to this file.
extern const PlainLetterKernel wasm_simd128_plain_letter_kernel =
    vector_plain_letter_kernel<wasm_simd128_plain_letters::Instructions>();
}
