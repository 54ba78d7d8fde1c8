// The kernel for processors with AVX2 and a fast BMI2, on the shared window
// loop: the masks of windows.hpp with 32-byte blends, and runs of separators
// squeezed by pext eight bytes at a time where a window has any. The layout
// kept takes the same blends, on blocks of 64 bytes (kept_blocks.hpp).
// Compiled for its instruction sets alone (CMakeLists.txt); only the dispatch
// calls it.
#include <immintrin.h>

#include <cstring>

#include "kernels/avx2_draws.hpp"
#include "kernels/processor_features.hpp"
#include "kernels/windows.hpp"

namespace jumble::avx2 {
namespace {

void store(unsigned char* at, __m256i bytes) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes); }

// 0xFF for each separator byte, 0 for the others.
__m256i separator_bytes(__m256i bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(0x09));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(0x04)), offset);
    return _mm256_or_si256(control, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x20)));
}

std::uint64_t bit_mask(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
}

// Stores the bytes of `bytes` whose bit in `kept` is set, one after the
// other, and returns how many; writes up to 64 bytes.
std::size_t store_kept(unsigned char* at, const unsigned char* bytes, std::uint64_t kept)
{
    std::size_t stored = 0;
    for (unsigned chunk = 0; chunk < window_stride / 8; ++chunk) {
        const std::uint64_t chunk_kept = (kept >> (8 * chunk)) & 0xFF;
        std::uint64_t eight;
        std::memcpy(&eight, bytes + 8 * chunk, 8);
        const std::uint64_t packed = _pext_u64(eight, _pdep_u64(chunk_kept, 0x0101010101010101) * 0xFF);
        std::memcpy(at + stored, &packed, 8);
        stored += _mm_popcnt_u64(chunk_kept);
    }
    return stored;
}

// 0xFF for each byte of a block of 64 whose bit in `bits` is set, in two
// halves from one broadcast.
struct BlockMasks {
    __m256i low;
    __m256i high;
};

BlockMasks block_masks(std::uint64_t bits)
{
    const __m256i spread = _mm256_set1_epi64x(static_cast<long long>(bits));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    const auto select = [&](__m256i bytes) {
        return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(spread, bytes), bit), bit);
    };
    return {select(_mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303)),
            select(_mm256_setr_epi64x(0x0404040404040404, 0x0505050505050505, 0x0606060606060606, 0x0707070707070707))};
}

struct Instructions {
    struct Window {
        __m256i bytes[2];
        __m256i separator_halves[2];
    };

    static Window load(const unsigned char* at)
    {
        const __m256i low = avx2::load(at), high = avx2::load(at + 32);
        return {{low, high}, {separator_bytes(low), separator_bytes(high)}};
    }

    static std::uint64_t separators(const Window& window)
    {
        return bit_mask(window.separator_halves[0], window.separator_halves[1]);
    }

    static std::uint64_t end_of_text(const Window& window)
    {
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(jumble::end_of_text));
        return bit_mask(_mm256_cmpeq_epi8(window.bytes[0], byte), _mm256_cmpeq_epi8(window.bytes[1], byte));
    }

    // The end_of_text compares of the whole windows, or-ed together.
    struct EndOfTextTally {
        __m256i seen = _mm256_setzero_si256();
    };

    static void tally(EndOfTextTally& tally, const Window& window)
    {
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(jumble::end_of_text));
        tally.seen = _mm256_or_si256(tally.seen, _mm256_or_si256(_mm256_cmpeq_epi8(window.bytes[0], byte),
                                                                 _mm256_cmpeq_epi8(window.bytes[1], byte)));
    }

    static bool any(const EndOfTextTally& tally) { return _mm256_testz_si256(tally.seen, tally.seen) == 0; }

    static std::size_t store(unsigned char* next, const unsigned char* at, const Window& window, std::uint64_t,
                             const Exchanges& exchanges, std::uint64_t kept)
    {
        const __m256i space = _mm256_set1_epi8(0x20);
        __m256i results[2];
        // Windows without a word that changes, all of them in text of short
        // words, skip the blends of the exchanges, whose masks cost the most.
        const bool exchanging = (exchanges.take_right | exchanges.take_left) != 0;
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned char* const part = at + 32 * half;
            const unsigned shift = 32 * half;
            __m256i result = window.bytes[half];
            if (exchanging) {
                result = _mm256_blendv_epi8(result, avx2::load(part + 1),
                                            byte_mask(static_cast<std::uint32_t>(exchanges.take_right >> shift)));
                result = _mm256_blendv_epi8(result, avx2::load(part - 1),
                                            byte_mask(static_cast<std::uint32_t>(exchanges.take_left >> shift)));
            }
            results[half] = _mm256_blendv_epi8(result, space, window.separator_halves[half]);
        }
        if (kept == stride_bytes) {
            avx2::store(next, results[0]);
            avx2::store(next + 32, results[1]);
            return window_stride;
        }
        unsigned char result_bytes[64];
        std::memcpy(result_bytes, results, 64);
        return store_kept(next, result_bytes, kept);
    }

    static void copy_exchanged(unsigned char* to, const unsigned char* at, std::uint64_t take_next,
                               std::uint64_t take_previous)
    {
        __m256i low = avx2::load(at), high = avx2::load(at + 32);
        if ((take_next | take_previous) != 0) {
            const BlockMasks next = block_masks(take_next), previous = block_masks(take_previous);
            low = _mm256_blendv_epi8(_mm256_blendv_epi8(low, avx2::load(at + 1), next.low), avx2::load(at - 1),
                                     previous.low);
            high = _mm256_blendv_epi8(_mm256_blendv_epi8(high, avx2::load(at + 33), next.high), avx2::load(at + 31),
                                      previous.high);
        }
        avx2::store(to, low);
        avx2::store(to + 32, high);
    }

    static std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask) { return _pdep_u64(bits, mask); }

    static std::uint64_t refill(DrawBlocks& blocks) { return avx2::refill(blocks); }
};

} // namespace
} // namespace jumble::avx2

namespace jumble {
extern const WordKernel avx2_kernel = window_kernel<avx2::Instructions>("avx2", processor_runs_avx2_kernel);
}
