// Plain letters as bytes with AVX2 and a fast BMI2 (plain_letters.hpp): 32
// bytes at a time, classified, mapped and packed by pext in one pass over
// one load each; and back, each byte of two-byte letters spread into its
// lead and continuation bytes and the pairs packed by pext. Compiled for
// the instruction sets of the AVX2 word kernel.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/plain_letters.hpp"
#include "unicode/plain_leads.hpp"

namespace jumble::avx2_plain_letters {
namespace {

__m256i load(const unsigned char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

std::uint32_t mask_of(__m256i bytes) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)); }

std::uint32_t low_bits(std::size_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

// 0xFF for each separator byte, 0 for the others.
__m256i separator_bytes(__m256i bytes)
{
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(0x09));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(0x04)), offset);
    return _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x20)));
}

// The lead byte as a byte to compare with, or 0, which no lead byte equals,
// for a lead byte that plain_leads.hpp does not call plain.
char plain_lead(unsigned lead)
{
    const bool plain = lead >= 0xC0 && lead < 0xE0 && (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0;
    return static_cast<char>(plain ? lead : 0);
}

// Stores the bytes of `bytes` whose bit in `kept` is set, one after the
// other, and returns how many; writes up to 40 bytes.
std::size_t store_kept(unsigned char* at, __m256i bytes, std::uint32_t kept)
{
    unsigned char all[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(all), bytes);
    std::size_t stored = 0;
    for (unsigned chunk = 0; chunk < 4; ++chunk) {
        const std::uint64_t chunk_kept = (kept >> (8 * chunk)) & 0xFF;
        std::uint64_t eight;
        std::memcpy(&eight, all + 8 * chunk, 8);
        const std::uint64_t packed = _pext_u64(eight, _pdep_u64(chunk_kept, 0x0101010101010101) * 0xFF);
        std::memcpy(at + stored, &packed, 8);
        stored += static_cast<std::size_t>(_mm_popcnt_u64(chunk_kept));
    }
    return stored;
}

PlainLetterStretch map(const unsigned char* in, std::size_t size, unsigned pair, unsigned char* mapped)
{
    const __m256i even_lead = _mm256_set1_epi8(plain_lead(2 * pair));
    const __m256i odd_lead = _mm256_set1_epi8(plain_lead(2 * pair + 1));
    const __m256i top_three = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i top_two = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i end_of_text_byte = _mm256_set1_epi8(static_cast<char>(end_of_text));
    std::size_t offset = 0;
    std::size_t mapped_size = 0;
    // The last chunk with a separator before the first byte that stops the
    // stretch: where it is, its separators, where its bytes went and which
    // of them did.
    std::size_t ends_offset = 0, ends_mapped = 0;
    std::uint32_t ends = 0, ends_kept = 0;
    std::uint32_t lead_before = 0; // bit 0: the byte before the chunk is a lead
    __m256i before_chunk = _mm256_setzero_si256();
    std::size_t stopped = size;
    while (offset < size) {
        const __m256i bytes = load(in + offset);
        const __m256i end_of_text_bytes = _mm256_cmpeq_epi8(bytes, end_of_text_byte);
        const std::uint32_t separators = mask_of(separator_bytes(bytes));
        if (lead_before == 0 && size - offset >= 32 && mask_of(_mm256_or_si256(bytes, end_of_text_bytes)) == 0) {
            // ASCII alone, the commonest chunk of all.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mapped + mapped_size), bytes);
            if (separators != 0)
                ends = separators, ends_offset = offset, ends_mapped = mapped_size, ends_kept = ~0u;
            offset += 32;
            mapped_size += 32;
            continue;
        }
        const std::uint32_t high = mask_of(bytes);
        const std::uint32_t leads = mask_of(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, top_three), top_two));
        const __m256i continuation_bytes = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, top_two), continuation);
        const std::uint32_t continuations = mask_of(continuation_bytes);
        const std::uint32_t pair_leads =
            mask_of(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, even_lead), _mm256_cmpeq_epi8(bytes, odd_lead)));
        // The end of text, the end of the range, bytes of sequences of three
        // or more, leads of another pair or not plain, and leads and
        // continuations that are not one sequence.
        const std::uint32_t stopping = mask_of(end_of_text_bytes) | ~low_bits(size - offset) |
                                       (high & ~(leads | continuations)) | (leads & ~pair_leads) |
                                       (continuations ^ (leads << 1 | lead_before));
        lead_before = leads >> 31;
        // Each continuation byte with the lead byte before it: the lead's
        // lowest bit becomes bit 6.
        const __m256i before = _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before_chunk, bytes, 0x21), 15);
        before_chunk = bytes;
        const __m256i letters =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(bytes, _mm256_set1_epi8(0x3F)), continuation),
                            _mm256_and_si256(_mm256_slli_epi16(before, 6), _mm256_set1_epi8(0x40)));
        const std::uint32_t kept = ~leads;
        const std::size_t mapped_before = mapped_size;
        mapped_size += store_kept(mapped + mapped_size, _mm256_blendv_epi8(bytes, letters, continuation_bytes), kept);
        const std::uint32_t before_stop =
            stopping == 0 ? ~0u : low_bits(static_cast<unsigned>(__builtin_ctz(stopping)));
        if ((separators & before_stop) != 0)
            ends = separators & before_stop, ends_offset = offset, ends_mapped = mapped_before, ends_kept = kept;
        if (stopping != 0) {
            stopped = offset + static_cast<unsigned>(__builtin_ctz(stopping));
            break;
        }
        offset += 32;
    }
    PlainLetterStretch stretch{0, 0, stopped, false};
    if (ends != 0) {
        const unsigned end = 32 - static_cast<unsigned>(__builtin_clz(ends));
        stretch.size = ends_offset + end;
        stretch.mapped_size = ends_mapped + static_cast<std::size_t>(_mm_popcnt_u32(ends_kept & low_bits(end)));
        stretch.has_two_byte_letters = stretch.mapped_size < stretch.size;
    }
    return stretch;
}

std::size_t expand(const unsigned char* mapped, std::size_t size, unsigned pair, unsigned char* out)
{
    const __m256i lead_base = _mm256_set1_epi8(static_cast<char>(2 * pair));
    const __m256i low_six = _mm256_set1_epi8(0x3F);
    const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < size; offset += 32) {
        const __m256i bytes = load(mapped + offset);
        const std::uint32_t high = mask_of(bytes) & low_bits(size - offset);
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), bytes);
            written += std::min<std::size_t>(32, size - offset);
            continue;
        }
        // Each byte's first byte and its continuation byte side by side.
        const __m256i leads =
            _mm256_or_si256(lead_base, _mm256_and_si256(_mm256_srli_epi16(bytes, 6), _mm256_set1_epi8(0x01)));
        const __m256i firsts = _mm256_blendv_epi8(bytes, leads, bytes);
        const __m256i continuations = _mm256_or_si256(_mm256_and_si256(bytes, low_six), continuation);
        const __m256i low = _mm256_unpacklo_epi8(firsts, continuations);
        const __m256i high_half = _mm256_unpackhi_epi8(firsts, continuations);
        unsigned char pairs[64];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs), _mm256_permute2x128_si256(low, high_half, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 32), _mm256_permute2x128_si256(low, high_half, 0x31));
        unsigned char* next = out + written;
        for (unsigned group = 0; group < 8; ++group) {
            // Four bytes, their continuation bytes kept where they are high.
            const std::uint64_t with = (high >> (4 * group)) & 0xF;
            const std::uint64_t keep = 0x00FF00FF00FF00FF | _pdep_u64(with, 0x0100010001000100) * 0xFF;
            std::uint64_t eight;
            std::memcpy(&eight, pairs + 8 * group, 8);
            const std::uint64_t packed = _pext_u64(eight, keep);
            std::memcpy(next, &packed, 8);
            next += 4 + _mm_popcnt_u64(with);
        }
        written += std::min<std::size_t>(32, size - offset) + static_cast<std::size_t>(_mm_popcnt_u32(high));
    }
    return written;
}

} // namespace
} // namespace jumble::avx2_plain_letters

namespace jumble {
extern const PlainLetterKernel avx2_plain_letter_kernel{avx2_plain_letters::map, avx2_plain_letters::expand};
}
