// Layout::kept by bytes with AVX2 and BMI2: each 64-byte block's separators
// in two compares, its draws deposited at the starts of its long words by
// pdep, and every exchange of the block made at once by two blends: the
// bytes that take the next byte, and those that take the one before.
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "kept_words.hpp"
#include "kernels/avx2_draws.hpp"

namespace jumble {
namespace {

using avx2::byte_mask;
using avx2::load;
using avx2::refill;

// Bit i set where at[i] is a separator, and where it is end_of_text, for
// at[0, 64).
struct Marks {
    std::uint64_t separators;
    std::uint64_t ends;
};

Marks marks_of(const unsigned char* at)
{
    Marks marks{0, 0};
    for (unsigned half = 0; half < 2; ++half) {
        const __m256i bytes = load(at + 32 * half);
        // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
        const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(0x09));
        const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(0x04)), offset);
        const __m256i found = _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x20)));
        const __m256i ends = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x1A));
        marks.separators |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(found))} << (32 * half);
        marks.ends |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(ends))} << (32 * half);
    }
    return marks;
}

} // namespace

std::size_t copy_jumbling_words_avx2(const unsigned char* in, std::size_t size, unsigned char* out, DrawQueue& draws)
{
    // Bit i set where byte block + i is a byte of a word; none from `size`
    // on, which an end of text brings forward.
    const auto word_bits = [&](std::size_t block) -> std::uint64_t {
        if (block >= size)
            return 0;
        const Marks marks = marks_of(in + block);
        const std::uint64_t before_size =
            size - block >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (size - block));
        if ((marks.ends & before_size) != 0)
            size = block + static_cast<std::size_t>(std::countr_zero(marks.ends));
        return ~marks.separators & (size - block >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (size - block)));
    };
    std::uint64_t words = word_bits(0);
    std::uint64_t previous_top = 0;  // whether the last byte before starts four
    std::uint64_t carried = 0;       // bytes of this block that take the next, from words before it
    std::uint64_t previous_last = 0; // whether the last byte before takes the next
    // Jumbles the block whose word bits are `words`, given those of the next.
    const auto jumble_block = [&](std::size_t block, std::uint64_t next, unsigned char* to) {
        // Bit i where byte i + shift is a word byte.
        const auto from = [&](unsigned shift) { return words >> shift | next << (64 - shift); };
        const std::uint64_t four = words & from(1) & from(2) & from(3);
        const std::uint64_t six = four & from(4) & from(5);
        const std::uint64_t seven = six & from(6);
        const std::uint64_t starts = four & ~(four << 1 | previous_top);
        previous_top = four >> 63;
        std::uint64_t drawn = 0; // the draw of each start, at its place
        if (starts != 0) {
            ensure_draws<64>(draws, refill);
            drawn = _pdep_u64(upcoming_draws(draws.words.data(), draws.position), starts);
            draws.position += static_cast<unsigned>(_mm_popcnt_u64(starts));
        }
        // The rule: with draw 1 bytes 1 and 2 change places, and 3 and 4 in
        // seven or more; with draw 0, 2 and 3 in six or more.
        const std::uint64_t first_pair = drawn;
        const std::uint64_t second_pair = drawn & seven;
        const std::uint64_t middle_pair = starts & ~drawn & six;
        const std::uint64_t taking_next = carried | first_pair << 1 | middle_pair << 2 | second_pair << 3;
        carried = first_pair >> 63 | middle_pair >> 62 | second_pair >> 61;
        const std::uint64_t taking_previous = taking_next << 1 | previous_last;
        previous_last = taking_next >> 63;
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned char* const at = in + block + 32 * half;
            const unsigned shift = 32 * half;
            __m256i bytes = load(at);
            bytes =
                _mm256_blendv_epi8(bytes, load(at + 1), byte_mask(static_cast<std::uint32_t>(taking_next >> shift)));
            bytes = _mm256_blendv_epi8(bytes, load(at - 1),
                                       byte_mask(static_cast<std::uint32_t>(taking_previous >> shift)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * half), bytes);
        }
        words = next;
    };
    std::size_t block = 0;
    // While the next block is whole and holds no end of text, nothing cuts
    // the bits.
    for (; block + 128 <= size; block += 64) {
        const Marks marks = marks_of(in + block + 64);
        if (marks.ends != 0)
            break;
        jumble_block(block, ~marks.separators, out + block);
    }
    for (; block < size; block += 64) {
        const std::uint64_t next = word_bits(block + 64);
        const std::size_t count = size - block < 64 ? size - block : 64;
        alignas(32) unsigned char last[64];
        jumble_block(block, next, count == 64 ? out + block : last);
        if (count < 64)
            std::memcpy(out + block, last, count);
    }
    return size;
}

} // namespace jumble
