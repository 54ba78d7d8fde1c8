// Plain letters as bytes with AVX2 and a fast BMI2 (plain_letters.hpp): 64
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

std::uint64_t low_bits_64(std::size_t count)
{
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Bit i for byte i of the 64 bytes in `halves`, from the byte masks.
std::uint64_t mask_of(__m256i low, __m256i high) { return mask_of(low) | std::uint64_t{mask_of(high)} << 32; }

// 0xFF for each separator byte, 0 for the others: each separator is the
// one byte of the table that has its low four bits, and the bytes with the
// high bit set, which the shuffle gives 0 for, are none of them.
__m256i separator_bytes(__m256i bytes)
{
    const __m256i by_low_bits = _mm256_setr_epi8(0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x20,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(by_low_bits, bytes), bytes);
}

// The bytes that a byte must show under `mask` to be a plain lead byte of
// `pair`: both of the pair's, one, or none (1 under 0, which no byte shows).
struct PairLeads {
    char mask;
    char value;
};

PairLeads pair_leads(unsigned pair)
{
    const auto plain = [](unsigned lead) {
        return lead >= 0xC0 && lead < 0xE0 && (unicode::plain_two_byte_leads >> (lead - 0xC0) & 1) != 0;
    };
    const bool even = plain(2 * pair), odd = plain(2 * pair + 1);
    if (even && odd)
        return {static_cast<char>(0xFE), static_cast<char>(2 * pair)};
    if (even || odd)
        return {static_cast<char>(0xFF), static_cast<char>(even ? 2 * pair : 2 * pair + 1)};
    return {0, 1};
}

// Stores the bytes of bytes[0, 64) whose bytes in kept[0, 64) are 0xFF, one
// after the other, and returns how many; writes up to 72 bytes.
std::size_t store_kept(unsigned char* at, const unsigned char* bytes, const unsigned char* kept)
{
    std::size_t stored = 0;
    for (unsigned group = 0; group < 8; ++group) {
        std::uint64_t eight, mask;
        std::memcpy(&eight, bytes + 8 * group, 8);
        std::memcpy(&mask, kept + 8 * group, 8);
        const std::uint64_t packed = _pext_u64(eight, mask);
        std::memcpy(at + stored, &packed, 8);
        stored += static_cast<std::size_t>(_mm_popcnt_u64(mask)) / 8;
    }
    return stored;
}

// The stretch of ASCII and the letters of `pair` at the start of
// in[0, size), 64 bytes at a time, mapped into `mapped`.
PlainLetterStretch mapped_stretch(const unsigned char* in, std::size_t size, unsigned pair, unsigned char* mapped)
{
    const PairLeads leads_of_pair = pair_leads(pair);
    const __m256i end_of_text_byte = _mm256_set1_epi8(static_cast<char>(end_of_text));
    std::size_t offset = 0;
    std::size_t mapped_size = 0;
    // The last 64 bytes with a separator before the first byte that stops
    // the stretch: where they are, their separators, where they went and
    // which of them did.
    std::size_t ends_offset = 0, ends_mapped = 0;
    std::uint64_t ends = 0, ends_kept = 0;
    std::uint64_t lead_before = 0; // bit 0: the byte before is a lead
    __m256i before = _mm256_setzero_si256();
    std::size_t stopped = size;
    while (offset < size) {
        const __m256i low = load(in + offset), high = load(in + offset + 32);
        const std::uint64_t high_bytes = mask_of(low, high);
        const std::uint64_t ends_of_text =
            mask_of(_mm256_cmpeq_epi8(low, end_of_text_byte), _mm256_cmpeq_epi8(high, end_of_text_byte));
        const std::uint64_t separators = mask_of(separator_bytes(low), separator_bytes(high));
        if ((high_bytes | ends_of_text | lead_before) == 0 && size - offset >= 64) {
            // ASCII alone, the commonest of all.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mapped + mapped_size), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mapped + mapped_size + 32), high);
            if (separators != 0)
                ends = separators, ends_offset = offset, ends_mapped = mapped_size, ends_kept = ~std::uint64_t{0};
            offset += 64;
            mapped_size += 64;
            before = high;
            continue;
        }
        std::uint64_t stopping = ends_of_text | ~low_bits_64(size - offset);
        const std::size_t mapped_before = mapped_size;
        const __m256i top_two = _mm256_set1_epi8(static_cast<char>(0xC0));
        const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i pair_mask = _mm256_set1_epi8(leads_of_pair.mask);
        const __m256i pair_value = _mm256_set1_epi8(leads_of_pair.value);
        const __m256i low_leads = _mm256_cmpeq_epi8(_mm256_and_si256(low, pair_mask), pair_value);
        const __m256i high_leads = _mm256_cmpeq_epi8(_mm256_and_si256(high, pair_mask), pair_value);
        const __m256i low_continuations = _mm256_cmpeq_epi8(_mm256_and_si256(low, top_two), continuation);
        const __m256i high_continuations = _mm256_cmpeq_epi8(_mm256_and_si256(high, top_two), continuation);
        // The plain lead bytes of the pair, and the continuation bytes.
        const std::uint64_t leads = mask_of(low_leads, high_leads);
        const std::uint64_t continuations = mask_of(low_continuations, high_continuations);
        // Any other byte with the high bit set (of longer sequences, leads
        // of another pair or not plain), and continuation bytes that do not
        // follow a plain lead, or leads that no continuation follows.
        stopping |= (high_bytes & ~(leads | continuations)) | (continuations ^ (leads << 1 | lead_before));
        lead_before = leads >> 63;
        // Each continuation byte takes the lowest bit of the lead
        // before it as its bit 6, which is 0 in every continuation.
        const __m256i low_before = _mm256_alignr_epi8(low, _mm256_permute2x128_si256(before, low, 0x21), 15);
        const __m256i high_before = _mm256_alignr_epi8(high, _mm256_permute2x128_si256(low, high, 0x21), 15);
        before = high;
        const __m256i bit_six = _mm256_set1_epi8(0x40);
        alignas(32) unsigned char letters[64];
        alignas(32) unsigned char kept_bytes[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(letters),
                           _mm256_or_si256(low, _mm256_and_si256(_mm256_slli_epi16(low_before, 6),
                                                                 _mm256_and_si256(low_continuations, bit_six))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(letters + 32),
                           _mm256_or_si256(high, _mm256_and_si256(_mm256_slli_epi16(high_before, 6),
                                                                  _mm256_and_si256(high_continuations, bit_six))));
        const __m256i all = _mm256_set1_epi8(static_cast<char>(0xFF));
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept_bytes), _mm256_xor_si256(low_leads, all));
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept_bytes + 32), _mm256_xor_si256(high_leads, all));
        const std::uint64_t kept = ~leads;
        mapped_size += store_kept(mapped + mapped_size, letters, kept_bytes);
        const std::uint64_t before_stop =
            stopping == 0 ? ~std::uint64_t{0} : low_bits_64(static_cast<unsigned>(__builtin_ctzll(stopping)));
        if ((separators & before_stop) != 0)
            ends = separators & before_stop, ends_offset = offset, ends_mapped = mapped_before, ends_kept = kept;
        if (stopping != 0) {
            stopped = offset + static_cast<unsigned>(__builtin_ctzll(stopping));
            break;
        }
        offset += 64;
    }
    PlainLetterStretch stretch{0, 0, stopped, false};
    if (ends != 0) {
        const unsigned end = 64 - static_cast<unsigned>(__builtin_clzll(ends));
        stretch.size = ends_offset + end;
        stretch.mapped_size = ends_mapped + static_cast<std::size_t>(_mm_popcnt_u64(ends_kept & low_bits_64(end)));
        stretch.has_two_byte_letters = stretch.mapped_size < stretch.size;
    }
    return stretch;
}

// The most bytes of a stretch of ASCII alone, which the word kernel reads
// in place: the next stretch is looked at before the kernel reads it, and
// the bytes of a short one are in the cache by then.
constexpr std::size_t ascii_stretch_most = 2048;

// The stretch of ASCII alone at the start of in[0, size), 64 bytes at a
// time, its end found in the registers of the 64 bytes where it stops or of
// the 64 before them: a word longer than that ends it sooner.
PlainLetterStretch ascii_stretch(const unsigned char* in, std::size_t size)
{
    const __m256i end_of_text_byte = _mm256_set1_epi8(static_cast<char>(end_of_text));
    __m256i before_low = _mm256_setzero_si256(), before_high = _mm256_setzero_si256();
    std::size_t offset = 0;
    for (; offset < size; offset += 64) {
        const __m256i low = load(in + offset), high = load(in + offset + 32);
        const __m256i low_end = _mm256_cmpeq_epi8(low, end_of_text_byte);
        const __m256i high_end = _mm256_cmpeq_epi8(high, end_of_text_byte);
        if (size - offset < 64 ||
            _mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(low, high), _mm256_or_si256(low_end, high_end)),
                               _mm256_set1_epi8(static_cast<char>(0x80))) == 0) {
            const std::uint64_t stopping =
                mask_of(low, high) | mask_of(low_end, high_end) | ~low_bits_64(size - offset);
            const std::size_t stopped = offset + static_cast<unsigned>(__builtin_ctzll(stopping));
            std::uint64_t ends = mask_of(separator_bytes(low), separator_bytes(high)) &
                                 low_bits_64(static_cast<unsigned>(__builtin_ctzll(stopping)));
            std::size_t ends_offset = offset;
            if (ends == 0 && offset > 0)
                ends = mask_of(separator_bytes(before_low), separator_bytes(before_high)), ends_offset = offset - 64;
            if (ends == 0)
                return {0, 0, stopped, false};
            const std::size_t end = ends_offset + 64 - static_cast<unsigned>(__builtin_clzll(ends));
            return {end, end, stopped, false};
        }
        // The same line of the next stretch, on its way while the word
        // kernel converts this one (a hint, which reads nothing).
        _mm_prefetch(reinterpret_cast<const char*>(in + offset + ascii_stretch_most), _MM_HINT_T0);
        before_low = low, before_high = high;
    }
    // ASCII up to `size`, which ends the last 64 bytes.
    const std::uint64_t ends = mask_of(separator_bytes(before_low), separator_bytes(before_high));
    const std::size_t end = ends == 0 ? 0 : size - static_cast<unsigned>(__builtin_clzll(ends));
    return {end, end, size, false};
}

// A stretch of ASCII alone is converted where it lies: only a first word
// with another byte makes the letters be mapped.
PlainLetterStretch map(const unsigned char* in, std::size_t size, unsigned pair, unsigned char* mapped)
{
    const PlainLetterStretch ascii = ascii_stretch(in, std::min(size, ascii_stretch_most));
    if (ascii.size > 0 || ascii.stopped == size)
        return ascii;
    return mapped_stretch(in, size, pair, mapped);
}

std::size_t expand(const unsigned char* mapped, std::size_t size, unsigned pair, unsigned char* out)
{
    const __m256i lead_base = _mm256_set1_epi8(static_cast<char>(2 * pair));
    const __m256i low_six = _mm256_set1_epi8(0x3F);
    const __m256i continuation = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i all = _mm256_set1_epi8(static_cast<char>(0xFF));
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < size; offset += 32) {
        const __m256i bytes = load(mapped + offset);
        const std::uint32_t high = mask_of(bytes) & low_bits(size - offset);
        const std::size_t count = std::min<std::size_t>(32, size - offset);
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), bytes);
            written += count;
            continue;
        }
        // Each byte's first byte and its continuation byte side by side,
        // and which of them stay: every first byte, the continuation bytes
        // of the high ones.
        const __m256i leads =
            _mm256_or_si256(lead_base, _mm256_and_si256(_mm256_srli_epi16(bytes, 6), _mm256_set1_epi8(0x01)));
        const __m256i firsts = _mm256_blendv_epi8(bytes, leads, bytes);
        const __m256i continuations = _mm256_or_si256(_mm256_and_si256(bytes, low_six), continuation);
        const __m256i high_bytes = _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes);
        const __m256i low = _mm256_unpacklo_epi8(firsts, continuations);
        const __m256i high_half = _mm256_unpackhi_epi8(firsts, continuations);
        const __m256i low_kept = _mm256_unpacklo_epi8(all, high_bytes);
        const __m256i high_kept = _mm256_unpackhi_epi8(all, high_bytes);
        alignas(32) unsigned char pairs[64];
        alignas(32) unsigned char kept[64];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), _mm256_permute2x128_si256(low, high_half, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + 32), _mm256_permute2x128_si256(low, high_half, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept), _mm256_permute2x128_si256(low_kept, high_kept, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept + 32), _mm256_permute2x128_si256(low_kept, high_kept, 0x31));
        unsigned char* next = out + written;
        for (unsigned group = 0; group < 8; ++group) {
            std::uint64_t eight, keep;
            std::memcpy(&eight, pairs + 8 * group, 8);
            std::memcpy(&keep, kept + 8 * group, 8);
            const std::uint64_t packed = _pext_u64(eight, keep);
            std::memcpy(next, &packed, 8);
            next += static_cast<std::size_t>(_mm_popcnt_u64(keep)) / 8;
        }
        written += count + static_cast<std::size_t>(_mm_popcnt_u32(high));
    }
    return written;
}

} // namespace
} // namespace jumble::avx2_plain_letters

namespace jumble {
extern const PlainLetterKernel avx2_plain_letter_kernel{avx2_plain_letters::map, avx2_plain_letters::expand};
}
