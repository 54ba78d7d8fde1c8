// The kernel for processors with AVX-512 (F, BW, DQ, VBMI2) and BMI2, in one
// pass of 64 bytes at a time and without a branch per word: compares give
// the separators as a mask, the rule's exchanges become two masks of bytes
// that take their right or left neighbour, blends apply them, and
// vpcompressb squeezes every run of separators into one space.
// Compiled for those instruction sets alone; only the dispatch calls it.
#include <immintrin.h>

// GCC 12 takes the deliberately undefined operand inside the AVX-512
// intrinsics for an uninitialised variable (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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

std::uint64_t separator_mask_at(const unsigned char* at) { return separator_mask(load(at)); }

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

// The masks of eight consecutive windows, worked out at once with one
// window's mask in each 64-bit lane: a few vector instructions instead of
// some thirty scalar ones a window.
struct WindowBlock {
    static constexpr std::size_t windows = 8;
    alignas(64) std::uint64_t separators[windows];
    alignas(64) std::uint64_t four[windows];
    alignas(64) std::uint64_t six[windows];
    alignas(64) std::uint64_t seven[windows];
    alignas(64) std::uint64_t kept[windows];
};

// Carries the masks from one block to the next: each lane needs the last
// byte of the window before.
class BlockPlanner {
public:
    void plan(const unsigned char* in, WindowBlock& block)
    {
        // Put together in a register: eight small stores read back as one
        // vector would wait for all of them.
        __m512i separators = _mm512_setzero_si512();
        for (std::size_t window = 0; window < WindowBlock::windows; ++window)
            separators = _mm512_mask_set1_epi64(separators, static_cast<__mmask8>(1u << window),
                                                static_cast<long long>(separator_mask(load(in + window * window_stride))));
        _mm512_store_si512(block.separators, separators);
        const __m512i words = _mm512_ternarylogic_epi64(separators, separators, separators, 0x55);
        const __m512i stride = _mm512_set1_epi64(static_cast<long long>(stride_bytes));
        const __m512i one = _mm512_set1_epi64(1);
        // Lane i gets bit 55 of lane i - 1; lane 0 that of the block before.
        const __m512i words_before = _mm512_and_si512(
            _mm512_srli_epi64(_mm512_alignr_epi64(words, last_words_, 7), window_stride - 1), one);
        const __m512i separators_before = _mm512_and_si512(
            _mm512_srli_epi64(_mm512_alignr_epi64(separators, last_separators_, 7), window_stride - 1), one);
        // words & ~(words << 1 | words_before) & stride
        const __m512i starts = _mm512_and_si512(
            _mm512_andnot_si512(_mm512_or_si512(_mm512_slli_epi64(words, 1), words_before), words), stride);
        const __m512i two = _mm512_and_si512(words, _mm512_srli_epi64(words, 1));
        const __m512i four = _mm512_ternarylogic_epi64(starts, two, _mm512_srli_epi64(two, 2), 0x80);
        const __m512i six = _mm512_and_si512(four, _mm512_srli_epi64(two, 4));
        _mm512_store_si512(block.four, four);
        _mm512_store_si512(block.six, six);
        _mm512_store_si512(block.seven, _mm512_and_si512(six, _mm512_srli_epi64(words, 6)));
        // ~(separators & (separators << 1 | separators_before)) & stride
        const __m512i dropped =
            _mm512_and_si512(separators, _mm512_or_si512(_mm512_slli_epi64(separators, 1), separators_before));
        _mm512_store_si512(block.kept, _mm512_andnot_si512(dropped, stride));
        last_words_ = words;
        last_separators_ = separators;
    }

private:
    __m512i last_words_ = _mm512_setzero_si512();
    // Separators before the range are dropped.
    __m512i last_separators_ = _mm512_set1_epi64(-1);
};

std::size_t convert_complete_words(const unsigned char* in, std::size_t size, unsigned char* out,
                                   std::size_t& out_size, DrawQueue& shared_draws)
{
    const std::size_t complete = after_last_separator(in, size, separator_mask_at);
    // A copy that the stores into `out` cannot alias.
    DrawQueue draws = shared_draws;
    ExchangePlanner planner;
    SpaceRuns space_runs;
    const __m512i space = _mm512_set1_epi8(0x20);
    unsigned char* next = out + out_size;
    const auto store_window = [&](const unsigned char* window, __m512i bytes, std::uint64_t separators,
                                  const Exchanges& exchanges, std::uint64_t kept) {
        __m512i result = _mm512_mask_blend_epi8(exchanges.take_right, bytes, load(window + 1));
        result = _mm512_mask_blend_epi8(exchanges.take_left, result, load(window - 1));
        result = _mm512_mask_blend_epi8(separators, result, space);
        _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(kept, result));
        next += _mm_popcnt_u64(kept);
    };

    // Whole groups of windows first, the masks of a group's four blocks
    // worked out before any of its windows is converted, so that their
    // stores have settled by the time the windows read them.
    constexpr std::size_t blocks_per_group = 4;
    constexpr std::size_t group = blocks_per_group * WindowBlock::windows;
    BlockPlanner block_planner;
    WindowBlock blocks[blocks_per_group];
    std::size_t base = 0;
    for (; complete - base >= group * window_stride;) {
        ensure_draws(draws, group * most_draws_per_window, refill);
        unsigned position = draws.position;
        for (std::size_t b = 0; b < blocks_per_group; ++b)
            block_planner.plan(in + base + b * WindowBlock::windows * window_stride, blocks[b]);
        for (const WindowBlock& block : blocks) {
            std::uint64_t upcoming = 0;
            for (std::size_t window = 0; window < WindowBlock::windows; ++window, base += window_stride) {
                if (window % 4 == 0)
                    upcoming = upcoming_draws(draws.words.data(), position);
                const Exchanges exchanges = planner.exchanges(
                    {block.four[window], block.six[window], block.seven[window]}, upcoming, deposit);
                upcoming >>= exchanges.draws_used;
                position += exchanges.draws_used;
                store_window(in + base, load(in + base), block.separators[window], exchanges, block.kept[window]);
            }
        }
        draws.position = position;
    }
    if (base > 0) {
        planner.follow(blocks[blocks_per_group - 1].separators[WindowBlock::windows - 1]);
        space_runs.follow(blocks[blocks_per_group - 1].separators[WindowBlock::windows - 1]);
    }

    // Then the windows that are left, one at a time.
    const auto convert_window = [&](std::size_t at, std::uint64_t valid, std::uint64_t upcoming) {
        const unsigned char* const window = in + at;
        const __m512i bytes = load(window);
        const std::uint64_t separators = separator_mask(bytes);
        const Exchanges exchanges = planner.plan(separators, valid, upcoming, deposit);
        store_window(window, bytes, separators, exchanges, space_runs.kept(separators, valid));
        return exchanges.draws_used;
    };
    for_each_window(base, complete, draws, refill, convert_window);
    out_size = static_cast<std::size_t>(next - out);
    shared_draws = draws;
    return complete;
}

std::size_t find_separator(const unsigned char* in, std::size_t size)
{
    return first_separator(in, size, separator_mask_at);
}

} // namespace

extern const WordKernel avx512_kernel{"avx512", processor_runs_avx512_kernel, convert_complete_words, find_separator};
