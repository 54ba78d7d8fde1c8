// Plain letters as bytes with NEON (plain_letters.hpp), on the steps that
// the 16-byte kernels share: the kept bytes squeezed by one tbl a register,
// eight bytes of it at a time.
#include <arm_neon.h>

#include "kernels/vector_plain_letters.hpp"

namespace jumble::neon_plain_letters {
namespace {

struct Instructions {
    using Vector = uint8x16_t;

    static Vector load(const unsigned char* at) { return vld1q_u8(at); }
    static void store(unsigned char* at, Vector bytes) { vst1q_u8(at, bytes); }
    static Vector splat(unsigned char byte) { return vdupq_n_u8(byte); }
    static Vector bit_and(Vector a, Vector b) { return vandq_u8(a, b); }
    static Vector bit_or(Vector a, Vector b) { return vorrq_u8(a, b); }
    static Vector bit_xor(Vector a, Vector b) { return veorq_u8(a, b); }
    // The bits of a that b lacks: vbicq inverts its second operand, so the order of the arguments
    // matters.
    static Vector and_not(Vector a, Vector b) { return vbicq_u8(a, b); }
    static Vector equal(Vector a, Vector b) { return vceqq_u8(a, b); }
    static Vector at_most(Vector a, Vector b) { return vcleq_u8(a, b); }
    static Vector subtract(Vector a, Vector b) { return vsubq_u8(a, b); }
    static Vector select(Vector mask, Vector a, Vector b) { return vbslq_u8(mask, a, b); }
    // The last byte of `before`, then the first 15 of `bytes`: each byte's left neighbour, in its
    // place.
    static Vector preceding(Vector before, Vector bytes) { return vextq_u8(before, bytes, 15); }
    static Vector interleave_low(Vector a, Vector b) { return vzip1q_u8(a, b); }
    static Vector interleave_high(Vector a, Vector b) { return vzip2q_u8(a, b); }

    static std::uint64_t bit_mask(const Vector (&parts)[4])
    {
        const uint8x16_t bit_weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        // The arithmetic shift spreads each byte's top bit over the whole byte, so only that bit
        // counts: 0x80 becomes 0xFF and keeps its weight, 0x7F becomes 0.
        const auto weighed = [&](uint8x16_t part) {
            return vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(part), 7)), bit_weights);
        };
        // Each group of eight bytes holds eight different weights, so three rounds of pairwise
        // adds join them into one mask byte without a carry, in the order of the parts.
        const uint8x16_t low = vpaddq_u8(weighed(parts[0]), weighed(parts[1]));
        const uint8x16_t high = vpaddq_u8(weighed(parts[2]), weighed(parts[3]));
        uint8x16_t sum = vpaddq_u8(low, high);
        sum = vpaddq_u8(sum, sum);
        return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    }

    static bool any_top_bit(Vector bytes) { return vmaxvq_u8(bytes) >= 0x80; }

    // Bits 0 to 15 of `kept` choose the bytes, and none may be set above them, as `kept >> 8`
    // indexes a table of 256. With 0x0105, bytes 0, 2 and 8 are stored and 3 is returned.
    static std::size_t store_kept(unsigned char* at, Vector bytes, Vector, unsigned kept)
    {
        const unsigned low = kept & 0xFF, high = kept >> 8;
        const uint8x16_t positions = vcombine_u8(vcreate_u8(kept_byte_positions[low]),
                                                 vcreate_u8(kept_byte_positions[high] | high_chunk_positions));
        const uint8x16_t packed = vqtbl1q_u8(bytes, positions);
        const auto low_count = static_cast<std::size_t>(__builtin_popcount(low));
        // The low half goes first: the second store then overwrites the zeros behind its kept
        // bytes. Each writes eight bytes whatever the count, so up to 16 bytes from `at` must be
        // writable.
        vst1_u8(at, vget_low_u8(packed));
        vst1_u8(at + low_count, vget_high_u8(packed));
        return low_count + static_cast<std::size_t>(__builtin_popcount(high));
    }
};

} // namespace
} // namespace jumble::neon_plain_letters

namespace jumble {
extern const PlainLetterKernel neon_plain_letter_kernel =
    vector_plain_letter_kernel<neon_plain_letters::Instructions>();
}
