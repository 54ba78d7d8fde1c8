// Plain letters as bytes with SSE2 alone (plain_letters.hpp), on the steps
// that the 16-byte kernels share. SSE2 has no byte shuffle: the kept bytes
// of a register are squeezed together by shifts. Compiled for the instructions of the SSE2 word kernel.
#include <emmintrin.h>

#include <array>

#include "kernels/vector_plain_letters.hpp"

namespace jumble::sse2_plain_letters {
namespace {

// The set bits of each byte: without popcnt, which SSE2 processors may
// lack, a count is a call.
constexpr std::array<unsigned char, 256> bit_counts = [] {
    std::array<unsigned char, 256> counts{};
    for (unsigned byte = 1; byte < 256; ++byte)
        counts[byte] = static_cast<unsigned char>(counts[byte / 2] + byte % 2);
    return counts;
}();

struct Instructions {
    using Vector = __m128i;

    static Vector load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
    static void store(unsigned char* at, Vector bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }
    static Vector splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
    static Vector bit_and(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector bit_or(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static Vector bit_xor(Vector a, Vector b) { return _mm_xor_si128(a, b); }
    static Vector and_not(Vector a, Vector b) { return _mm_andnot_si128(b, a); }
    static Vector equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    static Vector at_most(Vector a, Vector b) { return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a); }
    static Vector subtract(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
    static Vector select(Vector mask, Vector a, Vector b)
    {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }
    static Vector preceding(Vector before, Vector bytes)
    {
        return _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(before, 15));
    }
    static Vector interleave_low(Vector a, Vector b) { return _mm_unpacklo_epi8(a, b); }
    static Vector interleave_high(Vector a, Vector b) { return _mm_unpackhi_epi8(a, b); }

    static std::uint64_t bit_mask(const Vector (&parts)[4])
    {
        std::uint64_t mask = 0;
        for (unsigned part = 0; part < 4; ++part)
            mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(parts[part])))
                    << (16 * part);
        return mask;
    }

    static bool any_top_bit(Vector bytes) { return _mm_movemask_epi8(bytes) != 0; }

    // The bytes whose counts have bit `by` moved down by that many bytes,
    // with their counts unless this is the last step.
    template <int by, bool last = false>
    static void step(Vector& moving, Vector& counts)
    {
        const Vector bit = _mm_set1_epi8(by);
        const Vector moves = _mm_cmpeq_epi8(_mm_and_si128(counts, bit), bit);
        moving = _mm_or_si128(_mm_andnot_si128(moves, moving), _mm_srli_epi64(_mm_and_si128(moves, moving), 8 * by));
        if constexpr (!last)
            counts =
                _mm_or_si128(_mm_andnot_si128(moves, counts), _mm_srli_epi64(_mm_and_si128(moves, counts), 8 * by));
    }

    // Each 8-byte half squeezed in three steps: a byte moves down by as
    // many bytes as are dropped before it in its half, by 1, 2 and 4 in
    // turn as its count says, and never onto another kept byte.
    static std::size_t store_kept(unsigned char* at, Vector bytes, Vector kept, unsigned kept_bits)
    {
        const Vector dropped = _mm_andnot_si128(kept, _mm_set1_epi8(1));
        Vector before = _mm_slli_epi64(dropped, 8);
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 8));
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 16));
        before = _mm_add_epi8(before, _mm_slli_epi64(before, 32));
        Vector moving = _mm_and_si128(bytes, kept);
        Vector counts = _mm_and_si128(before, kept);
        step<1>(moving, counts);
        step<2>(moving, counts);
        step<4, true>(moving, counts);
        const std::size_t low_count = bit_counts[kept_bits & 0xFF];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), moving);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + low_count), _mm_unpackhi_epi64(moving, moving));
        return low_count + bit_counts[kept_bits >> 8];
    }
};

} // namespace
} // namespace jumble::sse2_plain_letters

namespace jumble {
extern const PlainLetterKernel sse2_plain_letter_kernel =
    vector_plain_letter_kernel<sse2_plain_letters::Instructions>();
}
