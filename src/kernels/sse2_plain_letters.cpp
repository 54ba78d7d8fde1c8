// Plain letters as bytes with SSE2 alone (plain_letters.hpp), on the steps
// that the 16-byte kernels share. SSE2 has no byte shuffle: the kept bytes
// of a register are squeezed together from memory, a byte at a time,
// without a branch. Compiled for the instructions of the SSE2 word kernel.
#include <emmintrin.h>

#include "kernels/vector_plain_letters.hpp"

namespace jumble::sse2_plain_letters {
namespace {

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

    static std::size_t store_kept(unsigned char* at, Vector bytes, unsigned kept)
    {
        alignas(16) unsigned char stored[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(stored), bytes);
        std::size_t next = 0;
        for (unsigned byte = 0; byte < 16; ++byte) {
            at[next] = stored[byte];
            next += (kept >> byte) & 1u;
        }
        return next;
    }
};

} // namespace
} // namespace jumble::sse2_plain_letters

namespace jumble {
extern const PlainLetterKernel sse2_plain_letter_kernel =
    vector_plain_letter_kernel<sse2_plain_letters::Instructions>();
}
