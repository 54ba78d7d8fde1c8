// Plain letters as bytes with AVX-512 (plain_letters.hpp), on the loops
// that the plain letter kernels share: 64 bytes in one register, their
// classes as masks of compares, and the kept bytes squeezed by one
// vpcompressb; and back, 32 bytes at a time widened to 16 bits, each high
// one made its lead and continuation byte and the pairs squeezed the same
// way. Compiled for the instruction sets of the AVX-512 word kernel.
#include <immintrin.h>

// GCC 12 takes the deliberately undefined operand inside the AVX-512
// intrinsics for an uninitialised variable (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/plain_letter_blocks.hpp"

namespace jumble::avx512_plain_letters {
namespace {

struct Instructions {
    using Block = __m512i;

    static Block load(const unsigned char* at) { return _mm512_loadu_si512(at); }
    static void store(unsigned char* at, Block bytes) { _mm512_storeu_si512(at, bytes); }

    static std::uint64_t separators(Block bytes)
    {
        // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
        const __mmask64 control =
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(0x09)), _mm512_set1_epi8(0x04));
        return control | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(0x20));
    }

    static std::uint64_t ascii_stops(Block bytes)
    {
        return _mm512_movepi8_mask(bytes) |
               _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(end_of_text)));
    }

    static bool all_ascii(Block bytes) { return ascii_stops(bytes) == 0; }

    // Whether the last byte before is a lead, and one of odd value.
    struct Carry {
        std::uint64_t lead = 0;
        std::uint64_t odd_lead = 0;
    };

    static void after_ascii(Carry& carry, Block) { carry = Carry{}; }

    static MappedBlock map(unsigned char* at, Block bytes, PairLeads leads_of_pair, Carry& carry)
    {
        const auto under = [&](int mask, int value) {
            return static_cast<std::uint64_t>(
                _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(mask))),
                                       _mm512_set1_epi8(static_cast<char>(value))));
        };
        const std::uint64_t leads = under(0xE0, 0xC0);
        const std::uint64_t continuations = under(0xC0, 0x80);
        const std::uint64_t plain_leads = under(leads_of_pair.mask, leads_of_pair.value);
        const std::uint64_t high = _mm512_movepi8_mask(bytes);
        // Bytes of sequences of three or more, leads of another pair or not
        // plain, continuations and leads that are not one sequence, and
        // end_of_text.
        const std::uint64_t stopping = (high & ~(leads | continuations)) | (leads & ~plain_leads) |
                                       (continuations ^ (leads << 1 | carry.lead)) |
                                       _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(end_of_text)));
        // Each continuation byte takes the lowest bit of the lead before it
        // as its bit 6, which is 0 in every continuation.
        const std::uint64_t odd_leads = leads & _mm512_test_epi8_mask(bytes, _mm512_set1_epi8(0x01));
        const __m512i letters = _mm512_mask_blend_epi8((odd_leads << 1 | carry.odd_lead) & continuations, bytes,
                                                       _mm512_or_si512(bytes, _mm512_set1_epi8(0x40)));
        carry.lead = leads >> 63;
        carry.odd_lead = odd_leads >> 63;
        const std::uint64_t kept = ~leads;
        _mm512_storeu_si512(at, _mm512_maskz_compress_epi8(kept, letters));
        return {stopping, kept, static_cast<std::size_t>(_mm_popcnt_u64(kept))};
    }

    // The first `count` of 32 mapped bytes as UTF-8.
    static std::size_t expand_half(unsigned char* at, __m256i half, unsigned pair, std::size_t count)
    {
        const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(half)) & low_bits_of(count);
        // Widened with their sign: the high ones, whose top byte that makes
        // 0xFF, are made anew.
        const __m512i wide = _mm512_cvtepi8_epi16(half);
        const __m512i leads = _mm512_or_si512(_mm512_set1_epi16(static_cast<short>(2 * pair)),
                                              _mm512_and_si512(_mm512_srli_epi16(wide, 6), _mm512_set1_epi16(0x01)));
        const __m512i continuations = _mm512_slli_epi16(
            _mm512_or_si512(_mm512_and_si512(wide, _mm512_set1_epi16(0x3F)), _mm512_set1_epi16(0x80)), 8);
        const __m512i pairs =
            _mm512_mask_blend_epi16(static_cast<__mmask32>(high), wide, _mm512_or_si512(leads, continuations));
        // Every first byte, the continuation bytes of the high ones.
        const std::uint64_t kept = (_pdep_u64(high, 0xAAAAAAAAAAAAAAAA) | 0x5555555555555555) & low_bits_of(2 * count);
        _mm512_storeu_si512(at, _mm512_maskz_compress_epi8(kept, pairs));
        return static_cast<std::size_t>(_mm_popcnt_u64(kept));
    }

    static std::size_t expand(unsigned char* at, Block bytes, unsigned pair, std::size_t count)
    {
        if ((_mm512_movepi8_mask(bytes) & low_bits_of(count)) == 0) {
            store(at, bytes);
            return count;
        }
        const std::size_t written = expand_half(at, _mm512_castsi512_si256(bytes), pair, count < 32 ? count : 32);
        if (count <= 32)
            return written;
        return written + expand_half(at + written, _mm512_extracti64x4_epi64(bytes, 1), pair, count - 32);
    }
};

} // namespace
} // namespace jumble::avx512_plain_letters

namespace jumble {
extern const PlainLetterKernel avx512_plain_letter_kernel =
    block_plain_letter_kernel<avx512_plain_letters::Instructions>();
}
