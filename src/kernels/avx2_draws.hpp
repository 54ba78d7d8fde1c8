#pragma once

// The AVX2 code of the word kernel's two layouts: loads, byte masks and the
// draws, eight generators to a block. Included only by files compiled for
// AVX2.
#include <immintrin.h>

#include <cstdint>

#include "kernels/draws.hpp"

namespace jumble::avx2 {

inline __m256i load(const unsigned char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// 0xFF for each byte whose bit in `bits` is set.
inline __m256i byte_mask(std::uint32_t bits)
{
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                            _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// x * jump.multiplier + jump.increment in each 64-bit lane. AVX2 multiplies
// 32 by 32 bits, so each product is put together from three of those.
inline __m256i jumped(__m256i x, const GeneratorJump& jump)
{
    const __m256i multiplier_low = _mm256_set1_epi64x(static_cast<long long>(jump.multiplier & 0xFFFFFFFF));
    const __m256i multiplier_high = _mm256_set1_epi64x(static_cast<long long>(jump.multiplier >> 32));
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), multiplier_low),
                                           _mm256_mul_epu32(x, multiplier_high));
    return _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x, multiplier_low), _mm256_slli_epi64(cross, 32)),
                            _mm256_set1_epi64x(static_cast<long long>(jump.increment)));
}

// Bit 32 of each lane.
inline int draw_bits(__m256i lanes) { return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(lanes, 31))); }

// Eight rounds of the eight lanes, four to a register, each round's lanes
// computed from the block's start. Out of line: it runs once for 64 long
// words and would crowd the registers of the loop.
__attribute__((noinline)) inline std::uint64_t refill(DrawBlocks& blocks)
{
    auto* const at = reinterpret_cast<__m256i*>(blocks.lanes.data());
    const __m256i lanes[2] = {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
    std::uint64_t draws = 0;
    for (unsigned half = 0; half < 2; ++half) {
        draws |= std::uint64_t(static_cast<unsigned>(draw_bits(lanes[half]))) << (4 * half);
        for (unsigned round = 1; round < DrawBlocks::rounds; ++round) {
            const int bits = draw_bits(jumped(lanes[half], DrawBlocks::round_jumps[round - 1]));
            draws |= std::uint64_t(static_cast<unsigned>(bits)) << (DrawBlocks::lane_count * round + 4 * half);
        }
    }
    const GeneratorJump& next_block = DrawBlocks::round_jumps[DrawBlocks::rounds - 1];
    _mm256_storeu_si256(at, jumped(lanes[0], next_block));
    _mm256_storeu_si256(at + 1, jumped(lanes[1], next_block));
    return draws;
}

} // namespace jumble::avx2
