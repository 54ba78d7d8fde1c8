// The kernel for processors with AVX-512 and BMI2, on the shared window
// loop: compares give the separators as a mask, the rule's exchanges become
// two masks of bytes that take their right or left neighbour, blends apply
// them, and vpcompressb squeezes every run of separators into one space.
// Whole groups of 32 windows go through a faster path of its own that works
// out the masks and then the exchanges of eight windows at once, leaving
// only pdep and the stores a window at a time; the shared loop does the rest.
// The layout kept takes the same blends, on blocks of 64 bytes
// (kept_blocks.hpp).
// Compiled for its instruction sets alone (CMakeLists.txt); only the
// dispatch calls it.
#include <immintrin.h>

// GCC 12 takes the deliberately undefined operand inside the AVX-512
// intrinsics for an uninitialised variable (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/processor_features.hpp"
#include "kernels/windows.hpp"

namespace jumble::avx512 {
namespace {

__m512i load(const unsigned char* at) { return _mm512_loadu_si512(at); }

std::uint64_t separator_mask(__m512i bytes)
{
    // 0x09-0x0D: byte - 9 is at most 4 when taken without sign.
    const __mmask64 control =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(0x09)), _mm512_set1_epi8(0x04));
    return control | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(0x20));
}

// What the whole windows tell of end_of_text: for each position, the least
// of their bytes there xor end_of_text, which is 0 where one holds it. Vector
// operations of one cycle, which the next window need not wait for.
struct EndOfTextTally {
    __m512i least = _mm512_set1_epi8(-1);
};

void tally(EndOfTextTally& tally, __m512i bytes)
{
    tally.least =
        _mm512_min_epu8(tally.least, _mm512_xor_si512(bytes, _mm512_set1_epi8(static_cast<char>(jumble::end_of_text))));
}

// Eight rounds of the eight lanes in one register, each round's lanes
// computed from the block's start, and their draw bits put together in mask
// registers. Out of line: it runs once for 64 long words and would crowd the
// registers of the loop.
__attribute__((noinline)) std::uint64_t refill(DrawBlocks& blocks)
{
    const __m512i lanes = _mm512_loadu_si512(blocks.lanes.data());
    const auto ahead = [&](const GeneratorJump& jump) {
        return _mm512_add_epi64(_mm512_mullo_epi64(lanes, _mm512_set1_epi64(static_cast<long long>(jump.multiplier))),
                                _mm512_set1_epi64(static_cast<long long>(jump.increment)));
    };
    static_assert(DrawBlocks::lane_count == 8 && DrawBlocks::rounds == 8);
    const __m512i draw_bit = _mm512_set1_epi64(std::int64_t{1} << 32);
    // Bit l: the draw of lane l in that round.
    const auto round_draws = [&](unsigned round) -> __mmask16 {
        return _mm512_test_epi64_mask(round == 0 ? lanes : ahead(DrawBlocks::round_jumps[round - 1]), draw_bit);
    };
    // Round r in bits 8r to 8r + 7.
    const __mmask32 low = _mm512_kunpackw(_mm512_kunpackb(round_draws(3), round_draws(2)),
                                          _mm512_kunpackb(round_draws(1), round_draws(0)));
    const __mmask32 high = _mm512_kunpackw(_mm512_kunpackb(round_draws(7), round_draws(6)),
                                           _mm512_kunpackb(round_draws(5), round_draws(4)));
    _mm512_storeu_si512(blocks.lanes.data(), ahead(DrawBlocks::round_jumps[DrawBlocks::rounds - 1]));
    return _cvtmask64_u64(_mm512_kunpackd(high, low));
}

// Works out the masks of eight consecutive windows at once, one window's
// mask in each 64-bit lane: a few vector instructions instead of some thirty
// scalar ones a window. Carries the masks from one block to the next: each
// lane needs the last byte of the window before.
class BlockPlanner {
public:
    using Block = WindowMasks<8>;
    static constexpr std::size_t blocks_per_group = 4;

    // The windows are whole: their end_of_text bytes go to `end_of_text`.
    void plan(const unsigned char* in, Block& block, EndOfTextTally& end_of_text)
    {
        // Put together in a register: eight small stores read back as one
        // vector would wait for all of them.
        __m512i separators = _mm512_setzero_si512();
        for (std::size_t window = 0; window < Block::windows; ++window) {
            const __m512i bytes = load(in + window * window_stride);
            separators = _mm512_mask_set1_epi64(separators, static_cast<__mmask8>(1u << window),
                                                static_cast<long long>(separator_mask(bytes)));
            tally(end_of_text, bytes);
        }
        _mm512_store_si512(block.separators, separators);
        const __m512i words = _mm512_ternarylogic_epi64(separators, separators, separators, 0x55);
        const __m512i stride = _mm512_set1_epi64(static_cast<long long>(stride_bytes));
        const __m512i one = _mm512_set1_epi64(1);
        // Lane i gets bit 55 of lane i - 1; lane 0 that of the block before.
        const __m512i words_before =
            _mm512_and_si512(_mm512_srli_epi64(_mm512_alignr_epi64(words, last_words_, 7), window_stride - 1), one);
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

    // Put together in a register, as the separators are.
    void take_ones(std::size_t block, std::size_t window, std::uint64_t ones)
    {
        ones_[block] =
            _mm512_mask_set1_epi64(ones_[block], static_cast<__mmask8>(1u << window), static_cast<long long>(ones));
    }

    // exchanges_within() for each lane, then what each window carries over
    // into the next: the bytes past its first 56 that take their right
    // neighbour, and whether its byte 55 does.
    void exchange(std::size_t index, Block& block)
    {
        const __m512i ones = ones_[index];
        const __m512i six = _mm512_load_si512(block.six);
        const __m512i within = _mm512_ternarylogic_epi64(
            _mm512_slli_epi64(ones, 1), _mm512_slli_epi64(_mm512_and_si512(ones, _mm512_load_si512(block.seven)), 3),
            _mm512_slli_epi64(_mm512_andnot_si512(ones, six), 2), 0xFE);
        // Lane i gets lane i - 1; lane 0 the last of the block before.
        const __m512i before = _mm512_alignr_epi64(within, last_within_, 7);
        const __m512i take_right = _mm512_or_si512(within, _mm512_srli_epi64(before, window_stride));
        _mm512_store_si512(block.take_right, take_right);
        _mm512_store_si512(
            block.take_left,
            _mm512_or_si512(_mm512_slli_epi64(take_right, 1),
                            _mm512_and_si512(_mm512_srli_epi64(before, window_stride - 1), _mm512_set1_epi64(1))));
        last_within_ = within;
    }

private:
    __m512i last_words_ = _mm512_setzero_si512();
    // Separators before the range are dropped.
    __m512i last_separators_ = _mm512_set1_epi64(-1);
    __m512i ones_[blocks_per_group] = {};
    __m512i last_within_ = _mm512_setzero_si512();
};

struct Instructions {
    using Window = __m512i;

    static Window load(const unsigned char* at) { return avx512::load(at); }

    static std::uint64_t separators(Window bytes) { return separator_mask(bytes); }

    static std::uint64_t end_of_text(Window bytes)
    {
        return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(jumble::end_of_text)));
    }

    using EndOfTextTally = avx512::EndOfTextTally;

    static void tally(EndOfTextTally& tally, Window bytes) { avx512::tally(tally, bytes); }

    static bool any(const EndOfTextTally& tally)
    {
        return _mm512_test_epi8_mask(tally.least, tally.least) != ~__mmask64{0};
    }

    static std::size_t store(unsigned char* next, const unsigned char* at, Window bytes, std::uint64_t separators,
                             const Exchanges& exchanges, std::uint64_t kept)
    {
        __m512i result = _mm512_mask_blend_epi8(exchanges.take_right, bytes, avx512::load(at + 1));
        result = _mm512_mask_blend_epi8(exchanges.take_left, result, avx512::load(at - 1));
        result = _mm512_mask_blend_epi8(separators, result, _mm512_set1_epi8(0x20));
        _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(kept, result));
        return _mm_popcnt_u64(kept);
    }

    static void copy_exchanged(unsigned char* to, const unsigned char* at, std::uint64_t take_next,
                               std::uint64_t take_previous)
    {
        const __m512i result = _mm512_mask_blend_epi8(take_next, avx512::load(at), avx512::load(at + 1));
        _mm512_storeu_si512(to, _mm512_mask_blend_epi8(take_previous, result, avx512::load(at - 1)));
    }

    static std::uint64_t deposit(std::uint64_t bits, std::uint64_t mask) { return _pdep_u64(bits, mask); }

    static std::uint64_t refill(DrawBlocks& blocks) { return avx512::refill(blocks); }

    using BlockPlanner = avx512::BlockPlanner;
};

} // namespace
} // namespace jumble::avx512

namespace jumble {
extern const WordKernel avx512_kernel = window_kernel<avx512::Instructions>("avx512", processor_runs_avx512_kernel);
}
