// The kernel for processors with AVX2 and a fast BMI2, in one pass of 64
// bytes at a time and without a branch per word: the same masks as the
// AVX-512 kernel, with 32-byte blends, and runs of separators squeezed by
// pext eight bytes at a time where a window has any.
// Compiled for those instruction sets alone; only the dispatch calls it.
#include <immintrin.h>

#include <cstring>

#include "processor_features.hpp"
#include "window_masks.hpp"

namespace {

__m256i load(const unsigned char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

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

std::uint64_t separator_mask(const unsigned char* at)
{
    return bit_mask(separator_bytes(load(at)), separator_bytes(load(at + 32)));
}

// 0xFF for each byte whose bit in `bits` is set.
__m256i byte_mask(std::uint32_t bits)
{
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(bits)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Eight rounds of the eight lanes, four to a register. AVX2 multiplies 32
// by 32 bits, so each 64-bit product is put together from three of those.
// Out of line: it runs once for 64 long words and would crowd the registers
// of the loop.
__attribute__((noinline)) std::uint64_t refill(DrawBlocks& blocks)
{
    const auto* at = reinterpret_cast<__m256i*>(blocks.lanes.data());
    __m256i lanes[2] = {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
    const __m256i multiplier_low = _mm256_set1_epi64x(static_cast<long long>(DrawBlocks::lane_step.multiplier & 0xFFFFFFFF));
    const __m256i multiplier_high = _mm256_set1_epi64x(static_cast<long long>(DrawBlocks::lane_step.multiplier >> 32));
    const __m256i increment = _mm256_set1_epi64x(static_cast<long long>(DrawBlocks::lane_step.increment));
    std::uint64_t draws = 0;
    for (unsigned round = 0; round < 8; ++round)
        for (unsigned half = 0; half < 2; ++half) {
            __m256i& x = lanes[half];
            // Bit 32 of each lane, moved to the sign of its 64 bits.
            const int bits = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(x, 31)));
            draws |= std::uint64_t(static_cast<unsigned>(bits)) << (8 * round + 4 * half);
            const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), multiplier_low),
                                                   _mm256_mul_epu32(x, multiplier_high));
            x = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x, multiplier_low), _mm256_slli_epi64(cross, 32)),
                                 increment);
        }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks.lanes.data()), lanes[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks.lanes.data()) + 1, lanes[1]);
    return draws;
}

std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask) { return _pdep_u64(bits, mask); }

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

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out,
                                   std::size_t& out_size, DrawQueue& shared_draws)
{
    const std::size_t complete = after_last_separator(in, size, separator_mask);
    // A copy that the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    ExchangePlanner planner;
    SpaceRuns space_runs;
    const __m256i space = _mm256_set1_epi8(0x20);
    unsigned char* next = out + out_size;
    const auto convert_window = [&](std::size_t base, std::uint64_t valid, std::uint64_t upcoming) {
        const unsigned char* const window = in + base;
        const __m256i bytes[2] = {load(window), load(window + 32)};
        const __m256i separator_halves[2] = {separator_bytes(bytes[0]), separator_bytes(bytes[1])};
        const std::uint64_t separators = bit_mask(separator_halves[0], separator_halves[1]);
        const Exchanges exchanges = planner.plan(separators, valid, upcoming, deposit);
        __m256i results[2];
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned char* const at = window + 32 * half;
            const unsigned shift = 32 * half;
            __m256i result = _mm256_blendv_epi8(bytes[half], load(at + 1),
                                                byte_mask(static_cast<std::uint32_t>(exchanges.take_right >> shift)));
            result = _mm256_blendv_epi8(result, load(at - 1),
                                        byte_mask(static_cast<std::uint32_t>(exchanges.take_left >> shift)));
            results[half] = _mm256_blendv_epi8(result, space, separator_halves[half]);
        }
        const std::uint64_t kept = space_runs.kept(separators, valid);
        if (kept == stride_bytes) {
            store(next, results[0]);
            store(next + 32, results[1]);
            next += window_stride;
        } else {
            unsigned char result_bytes[64];
            std::memcpy(result_bytes, results, 64);
            next += store_kept(next, result_bytes, kept);
        }
        return exchanges.draws_used;
    };
    for_each_window(0, complete, draws, refill, convert_window);
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

std::size_t find_separator(const unsigned char* in, std::size_t size)
{
    return first_separator(in, size, separator_mask);
}

} // namespace

extern const WordKernel avx2_kernel{"avx2", processor_runs_avx2_kernel, convert_complete_words, find_separator};
