// The kernel for processors with AVX-512 (F, BW, DQ, VBMI2) and BMI2, in one
// pass of 64 bytes at a time and without a branch per word: compares give
// the separators as a mask, the rule's exchanges become two masks of bytes
// that take their right or left neighbour, blends apply them, and
// vpcompressb squeezes every run of separators into one space.
// Compiled for those instruction sets alone; only the dispatch calls it.
#include <immintrin.h>

#include "processor_features.hpp"
#include "window_masks.hpp"

namespace {

__m512i load(const unsigned char* at) { return _mm512_loadu_si512(at); }

std::uint64_t separator_mask(__m512i bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const __mmask64 control = _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(0x09)), _mm512_set1_epi8(0x04));
    return control | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(0x20));
}

// Eight rounds of the eight lanes in one register. Out of line: it runs once
// for 64 long words and would crowd the registers of the loop.
__attribute__((noinline)) std::uint64_t refill(DrawBlocks& blocks)
{
    __m512i lanes = _mm512_loadu_si512(blocks.lanes.data());
    const __m512i multiplier = _mm512_set1_epi64(static_cast<long long>(DrawBlocks::lane_step.multiplier));
    const __m512i increment = _mm512_set1_epi64(static_cast<long long>(DrawBlocks::lane_step.increment));
    const __m512i draw_bit = _mm512_set1_epi64(std::int64_t{1} << 32);
    std::uint64_t draws = 0;
    for (unsigned round = 0; round < 8; ++round) {
        draws |= std::uint64_t{_mm512_test_epi64_mask(lanes, draw_bit)} << (8 * round);
        lanes = _mm512_add_epi64(_mm512_mullo_epi64(lanes, multiplier), increment);
    }
    _mm512_storeu_si512(blocks.lanes.data(), lanes);
    return draws;
}

std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask) { return _pdep_u64(bits, mask); }

// Where the bytes after the last separator in in[0, size) start, or 0.
std::size_t after_last_separator(const unsigned char* in, std::size_t size)
{
    for (std::size_t end = size; end > 0;) {
        const std::size_t start = end >= 64 ? end - 64 : 0;
        const std::uint64_t separators = separator_mask(load(in + start)) & low_bits(end - start);
        if (separators != 0)
            return start + 64 - _lzcnt_u64(separators);
        end = start;
    }
    return 0;
}

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out,
                                   std::size_t& out_size, DrawQueue& shared_draws)
{
    const std::size_t complete = after_last_separator(in, size);
    // A copy that the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    ExchangePlanner planner;
    SpaceRuns space_runs;
    const __m512i space = _mm512_set1_epi8(0x20);
    unsigned char* next = out + out_size;
    const auto convert_window = [&](std::size_t base, std::uint64_t valid, std::uint64_t upcoming) {
        const unsigned char* const window = in + base;
        const __m512i bytes = load(window);
        const std::uint64_t separators = separator_mask(bytes);
        const Exchanges exchanges = planner.plan(separators, valid, upcoming, deposit);
        __m512i result = _mm512_mask_blend_epi8(exchanges.take_right, bytes, load(window + 1));
        result = _mm512_mask_blend_epi8(exchanges.take_left, result, load(window - 1));
        result = _mm512_mask_blend_epi8(separators, result, space);
        const std::uint64_t kept = space_runs.kept(separators, valid);
        _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(kept, result));
        next += _mm_popcnt_u64(kept);
        return exchanges.draws_used;
    };
    for_each_window(complete, draws, refill, convert_window);
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

std::size_t find_separator(const unsigned char* in, std::size_t size)
{
    for (std::size_t base = 0; base < size; base += 64) {
        const std::uint64_t separators = separator_mask(load(in + base));
        if (separators != 0) {
            const std::size_t found = base + _tzcnt_u64(separators);
            return found < size ? found : size;
        }
    }
    return size;
}

} // namespace

extern const WordKernel avx512_kernel{"avx512", processor_runs_avx512_kernel, convert_complete_words, find_separator};
