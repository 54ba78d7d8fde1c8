// The instructions that missing_intrinsics.hpp adds to SIMDe for the
// emulated AVX-512 kernel: on cases worked out by hand from each
// instruction's definition, and on random operands against the real
// instruction where the processor has it.
#include <gtest/gtest.h>

#include <immintrin.h>

// GCC 12 takes the deliberately undefined operand inside the AVX-512
// intrinsics for an uninitialised variable (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "avx512_emulation/missing_intrinsics.hpp"
#include "kernels/processor_features.hpp"

namespace {

using Bytes = std::array<unsigned char, 64>;
using Lanes = std::array<std::uint64_t, 8>;

// Copies 64 bytes whatever `Array` is, so it must be an array of just that size, as Bytes and
// Lanes both are; element 0 becomes the vector's lowest byte or lane.
template <class Array>
simde__m512i emulated_vector(const Array& values)
{
    simde__m512i vector;
    std::memcpy(&vector, values.data(), 64);
    return vector;
}

// The way back from a vector to an array. `Array` cannot be deduced from the argument, so callers
// name it, as in contents<Lanes>(...); std::array then brings the comparison.
template <class Array>
Array contents(const simde__m512i& vector)
{
    Array values;
    std::memcpy(values.data(), &vector, 64);
    return values;
}

TEST(MissingIntrinsics, MaskUnpacksPutTheLowHalvesTogether)
{
    // The upper halves hold other digits, 0x12 and 0x34 here, so that an unpack that did not cut
    // them off would give a wrong result: 0xAB goes above 0xCD.
    EXPECT_EQ(avx512_emulation::kunpackb(0x12AB, 0x34CD), 0xABCD);
    EXPECT_EQ(avx512_emulation::kunpackw(0x1234ABCDu, 0x5678EF01u), 0xABCDEF01u);
    EXPECT_EQ(avx512_emulation::kunpackd(0x0123456789ABCDEFu, 0xFEDCBA9876543210u), 0x89ABCDEF76543210u);
    // Bits 63 and 0 are set: a conversion through 32 bits would lose the upper one.
    EXPECT_EQ(avx512_emulation::cvtmask64_u64(0x8000000000000001u), 0x8000000000000001u);
}

TEST(MissingIntrinsics, AlignrTakesEightLanesFromTheLowOperandOn)
{
    // Lanes 0 to 7 in `low`, 8 to 15 in `high`: the result starts at lane
    // `count` modulo 8.
    const simde__m512i low = emulated_vector(Lanes{0, 1, 2, 3, 4, 5, 6, 7});
    const simde__m512i high = emulated_vector(Lanes{8, 9, 10, 11, 12, 13, 14, 15});
    // Counts 8 to 15 show the modulo: 9 must give lanes 1 to 8, just as 1 does.
    for (int count = 0; count < 16; ++count) {
        Lanes expected;
        for (std::uint64_t lane = 0; lane < 8; ++lane)
            expected[lane] = lane + static_cast<std::uint64_t>(count % 8);
        EXPECT_EQ(contents<Lanes>(avx512_emulation::alignr_epi64(high, low, count)), expected) << "count " << count;
    }
}

TEST(MissingIntrinsics, MulloKeepsTheLow64BitsOfEachProduct)
{
    // Several products pass 64 bits: 3 times 0x5555555555555556 is 2^64 + 2, of which 2 is kept,
    // and the square of 2^64 - 1 leaves 1.
    const Lanes a{0, 1, 3, 0xFFFFFFFFFFFFFFFFu, 0x100000000u, 0x8000000000000000u, 0x123456789u, 7};
    const Lanes b{5, 0xFFFFFFFFFFFFFFFFu, 0x5555555555555556u, 0xFFFFFFFFFFFFFFFFu, 0x100000001u, 2, 0x10, 6};
    const Lanes expected{0, 0xFFFFFFFFFFFFFFFFu, 2, 1, 0x100000000u, 0, 0x1234567890u, 42};
    EXPECT_EQ(contents<Lanes>(avx512_emulation::mullo_epi64(emulated_vector(a), emulated_vector(b))), expected);
}

TEST(MissingIntrinsics, CompressKeepsTheMarkedBytesInOrderThenZeros)
{
    // Byte i holds i + 1, so that no source byte is zero and a kept byte cannot be taken for the
    // zeros that fill the rest.
    Bytes bytes;
    for (unsigned i = 0; i < 64; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    const simde__m512i vector = emulated_vector(bytes);
    EXPECT_EQ(contents<Bytes>(avx512_emulation::maskz_compress_epi8(0, vector)), Bytes{});
    EXPECT_EQ(contents<Bytes>(avx512_emulation::maskz_compress_epi8(~std::uint64_t{0}, vector)), bytes);
    EXPECT_EQ(contents<Bytes>(avx512_emulation::maskz_compress_epi8(0x8000000000000005u, vector)), (Bytes{1, 3, 64}));
}

TEST(MissingIntrinsics, PdepSpreadsTheLowBitsOverTheMask)
{
    // In the first case the mask's set bits are 4 to 7 and 12 to 15; bits 0, 1 and 3 of 0b1011 go
    // to 4, 5 and 7, giving 0xB0. An empty mask has no place for a bit, so its result is 0.
    const struct {
        std::uint64_t bits, mask, expected;
    } cases[] = {
        {0b1011, 0xF0F0, 0xB0},
        {0b101, 0x8000000000000003u, 0x8000000000000001u},
        {~std::uint64_t{0}, 0x123456789ABCDEF0u, 0x123456789ABCDEF0u},
        {0xFFFF, 0, 0},
        {0x1, 0x8000000000000000u, 0x8000000000000000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(avx512_emulation::pdep_u64(c.bits, c.mask), c.expected) << std::hex << c.bits << " over " << c.mask;
}

TEST(MissingIntrinsics, PopcntCountsTheSetBits)
{
    EXPECT_EQ(avx512_emulation::popcnt_u64(0), 0);
    EXPECT_EQ(avx512_emulation::popcnt_u64(~std::uint64_t{0}), 64);
    EXPECT_EQ(avx512_emulation::popcnt_u64(0x8000000000000001u), 2);
}

// The real instructions, compiled for them alone.
#define WITH_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi2")))

// The intrinsic takes its count as a compile-time constant, hence the template parameter. Arrays
// go in and out rather than vectors, so that no 512-bit value passes between this function and
// callers compiled without AVX-512.
template <int count>
WITH_AVX512 Lanes native_alignr(const Lanes& high, const Lanes& low)
{
    Lanes result;
    _mm512_storeu_si512(result.data(),
                        _mm512_alignr_epi64(_mm512_loadu_si512(high.data()), _mm512_loadu_si512(low.data()), count));
    return result;
}

template <int count>
void expect_alignr_as_native(const Lanes& high, const Lanes& low)
{
    EXPECT_EQ(contents<Lanes>(avx512_emulation::alignr_epi64(emulated_vector(high), emulated_vector(low), count)),
              native_alignr<count>(high, low))
        << "count " << count;
}

// Expands to one call for each count, since a loop variable could not serve as the template
// argument.
template <int... counts>
void expect_every_alignr_as_native(const Lanes& high, const Lanes& low, std::integer_sequence<int, counts...>)
{
    (expect_alignr_as_native<counts>(high, low), ...);
}

WITH_AVX512 Lanes native_mullo(const Lanes& a, const Lanes& b)
{
    Lanes result;
    _mm512_storeu_si512(result.data(), _mm512_mullo_epi64(_mm512_loadu_si512(a.data()), _mm512_loadu_si512(b.data())));
    return result;
}

WITH_AVX512 Bytes native_compress(std::uint64_t keep, const Bytes& bytes)
{
    Bytes result;
    _mm512_storeu_si512(result.data(), _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(bytes.data())));
    return result;
}

// Chains the three unpacks so that one result checks them together: bits 0 to 7 come from `b`,
// bits 8 to 15 from the low 8 bits of `a`, and bits 16 to 63 from the same places in `a`.
WITH_AVX512 std::uint64_t native_unpacks(std::uint64_t a, std::uint64_t b)
{
    const __mmask16 bytes = _mm512_kunpackb(static_cast<__mmask16>(a), static_cast<__mmask16>(b));
    const __mmask32 words = _mm512_kunpackw(static_cast<__mmask32>(a >> 16), bytes);
    return _cvtmask64_u64(_mm512_kunpackd(a >> 32, words));
}

__attribute__((target("bmi2"))) std::uint64_t native_pdep(std::uint64_t bits, std::uint64_t mask)
{
    return _pdep_u64(bits, mask);
}

__attribute__((target("popcnt"))) long long native_popcnt(std::uint64_t bits) { return _mm_popcnt_u64(bits); }

// Masks of every density.
std::uint64_t random_mask(std::mt19937_64& random)
{
    const std::uint64_t a = random(), b = random(), c = random();
    // The AND leaves a bit set with probability 1/8, one draw alone 1/2, and the OR 7/8; the last
    // case gives the empty or the full mask, which random bits would hardly produce.
    switch (random() % 4) {
    case 0:
        return a & b & c;
    case 1:
        return a;
    case 2:
        return a | b | c;
    default:
        return random() % 2 == 0 ? std::uint64_t{0} : ~std::uint64_t{0};
    }
}

TEST(MissingIntrinsics, PdepAndPopcntMatchTheRealInstructions)
{
    // The skip must come before the first native call, which would otherwise end the process with
    // an illegal instruction.
    if (!__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt"))
        GTEST_SKIP() << "this processor lacks BMI2 or POPCNT: pdep and popcnt are checked against the real "
                        "instructions only where it has them";
    // The fixed seed gives the same operands on each run, so that a mismatch can be repeated;
    // ASSERT stops at the first one.
    std::mt19937_64 random(35);
    for (int round = 0; round < 100000; ++round) {
        const std::uint64_t bits = random_mask(random), mask = random_mask(random);
        ASSERT_EQ(avx512_emulation::pdep_u64(bits, mask), native_pdep(bits, mask))
            << std::hex << bits << " over " << mask;
        ASSERT_EQ(avx512_emulation::popcnt_u64(bits), native_popcnt(bits)) << std::hex << bits;
    }
}

TEST(MissingIntrinsics, Avx512InstructionsMatchTheRealOnes)
{
    if (!jumble::processor_runs_avx512_kernel())
        GTEST_SKIP() << "this processor lacks AVX-512 (F, BW, DQ and VBMI2), whose instructions these stand in "
                        "for: they are checked against them only where it has them";
    std::mt19937_64 random(36);
    const auto mask = [&] { return random_mask(random); };
    for (int round = 0; round < 10000; ++round) {
        Bytes bytes;
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(random());
        const std::uint64_t keep = mask();
        ASSERT_EQ(contents<Bytes>(avx512_emulation::maskz_compress_epi8(keep, emulated_vector(bytes))),
                  native_compress(keep, bytes))
            << std::hex << "keep " << keep;

        Lanes high, low;
        for (std::uint64_t& lane : high)
            lane = random();
        for (std::uint64_t& lane : low)
            lane = random();
        // The counts 0 to 7 cover each distinct shift; larger ones are left to the cases worked
        // out by hand.
        expect_every_alignr_as_native(high, low, std::make_integer_sequence<int, 8>{});
        ASSERT_EQ(contents<Lanes>(avx512_emulation::mullo_epi64(emulated_vector(high), emulated_vector(low))),
                  native_mullo(high, low));

        // The same chain as in native_unpacks, with the shifted halves narrowed by the parameter
        // types; the operands must keep the same order in both.
        const std::uint64_t a = mask(), b = mask();
        const std::uint64_t emulated_unpacks = avx512_emulation::cvtmask64_u64(avx512_emulation::kunpackd(
            a >> 32, avx512_emulation::kunpackw(a >> 16, avx512_emulation::kunpackb(static_cast<simde__mmask16>(a),
                                                                                    static_cast<simde__mmask16>(b)))));
        ASSERT_EQ(emulated_unpacks, native_unpacks(a, b)) << std::hex << a << ", " << b;
    }
}

} // namespace
