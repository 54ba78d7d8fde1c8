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

// The bytes of a block that take the next byte and those that take the one
// before, as two pairs of byte masks from one broadcast each.
struct ByteMasks {
    __m256i low;
    __m256i high;
};

ByteMasks byte_masks(std::uint64_t bits)
{
    const __m256i spread = _mm256_set1_epi64x(static_cast<long long>(bits));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    const auto select = [&](__m256i bytes) {
        return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(spread, bytes), bit), bit);
    };
    return {select(_mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303)),
            select(_mm256_setr_epi64x(0x0404040404040404, 0x0505050505050505, 0x0606060606060606, 0x0707070707070707))};
}

// At most this many words of four or more bytes start in a block of 64:
// one every five bytes.
constexpr unsigned most_draws_per_block = 13;

// One read of 64 upcoming draws serves this many blocks.
constexpr unsigned blocks_per_draw_read = 4;
static_assert(blocks_per_draw_read * most_draws_per_block <= 64);

// The blocks whose draws are made ready at once.
constexpr std::size_t blocks_per_group = 16;

// What one block of the copy carries over into the next.
class BlockJumbler {
public:
    explicit BlockJumbler(std::uint64_t first_words) : words_(first_words) {}

    // Writes to `to` the block at `at`, whose word bits are the ones given
    // last, given those of the next; takes its draws from `upcoming`, the
    // next in bit 0, and returns how many.
    unsigned jumble(const unsigned char* at, std::uint64_t next, std::uint64_t upcoming, unsigned char* to)
    {
        // Bit i where byte i + shift is a word byte.
        const auto from = [&](unsigned shift) { return words_ >> shift | next << (64 - shift); };
        const std::uint64_t four = words_ & from(1) & from(2) & from(3);
        const std::uint64_t six = four & from(4) & from(5);
        const std::uint64_t seven = six & from(6);
        const std::uint64_t starts = four & ~(four << 1 | previous_top_);
        previous_top_ = four >> 63;
        words_ = next;
        // The draw of each start, at its place. The rule: with draw 1 bytes
        // 1 and 2 change places, and 3 and 4 in seven or more; with draw 0,
        // 2 and 3 in six or more.
        const std::uint64_t first_pair = _pdep_u64(upcoming, starts);
        const std::uint64_t second_pair = first_pair & seven;
        const std::uint64_t middle_pair = starts & ~first_pair & six;
        const std::uint64_t taking_next = carried_ | first_pair << 1 | middle_pair << 2 | second_pair << 3;
        carried_ = first_pair >> 63 | middle_pair >> 62 | second_pair >> 61;
        const std::uint64_t taking_previous = taking_next << 1 | previous_last_;
        previous_last_ = taking_next >> 63;
        __m256i low = load(at), high = load(at + 32);
        if ((taking_next | taking_previous) != 0) {
            const ByteMasks next_masks = byte_masks(taking_next), previous_masks = byte_masks(taking_previous);
            low = _mm256_blendv_epi8(_mm256_blendv_epi8(low, load(at + 1), next_masks.low), load(at - 1),
                                     previous_masks.low);
            high = _mm256_blendv_epi8(_mm256_blendv_epi8(high, load(at + 33), next_masks.high), load(at + 31),
                                      previous_masks.high);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), high);
        return static_cast<unsigned>(_mm_popcnt_u64(starts));
    }

private:
    std::uint64_t words_;             // bit i set where byte i of the block is a byte of a word
    std::uint64_t previous_top_ = 0;  // whether the last byte before starts four
    std::uint64_t carried_ = 0;       // bytes of this block that take the next, from words before it
    std::uint64_t previous_last_ = 0; // whether the last byte before takes the next
};

} // namespace

std::size_t copy_jumbling_words_avx2(const unsigned char* in, std::size_t size, unsigned char* out,
                                     DrawQueue& shared_draws)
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
    // A local copy, which the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    BlockJumbler jumbler(word_bits(0));
    std::size_t block = 0;
    // Groups of blocks while the next block is whole and holds no end of
    // text, so that nothing cuts the bits; the position in the draws in a
    // register.
    bool whole = true;
    while (whole && block + (blocks_per_group + 1) * 64 <= size) {
        ensure_draws<blocks_per_group * most_draws_per_block>(draws, refill);
        unsigned position = draws.position;
        std::uint64_t upcoming = 0;
        for (std::size_t i = 0; i < blocks_per_group; ++i, block += 64) {
            const Marks marks = marks_of(in + block + 64);
            if (marks.ends != 0) {
                whole = false;
                break;
            }
            if (i % blocks_per_draw_read == 0)
                upcoming = upcoming_draws(draws.words.data(), position);
            const unsigned used = jumbler.jumble(in + block, ~marks.separators, upcoming, out + block);
            upcoming >>= used;
            position += used;
        }
        draws.position = position;
    }
    for (; block < size; block += 64) {
        const std::uint64_t next = word_bits(block + 64);
        const std::size_t count = size - block < 64 ? size - block : 64;
        ensure_draws<most_draws_per_block>(draws, refill);
        alignas(32) unsigned char last[64];
        draws.position += jumbler.jumble(in + block, next, upcoming_draws(draws.words.data(), draws.position),
                                         count == 64 ? out + block : last);
        if (count < 64)
            std::memcpy(out + block, last, count);
    }
    shared_draws = draws;
    return size;
}

} // namespace jumble
