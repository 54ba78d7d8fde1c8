#pragma once

// The instructions of the AVX-512 kernel that SIMDe 0.7.4 lacks, on SIMDe's
// types, each written from the instruction's definition (Intel's
// Intrinsics Guide): the mask unpacks and the conversion of a mask to an
// integer, valignq, vpcompressb, and BMI2's pdep and POPCNT, which the
// kernel needs beside AVX-512; and vpmullq, whose SIMDe version overflows
// signed integers, which UndefinedBehaviorSanitizer rejects.
// missing_intrinsics_test.cpp holds each against the real instruction
// where the processor has it.
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

namespace avx512_emulation {

// kunpckbw: the low 8 bits of `low`, then the low 8 bits of `high` above them.
inline simde__mmask16 kunpackb(simde__mmask16 high, simde__mmask16 low)
{
    return static_cast<simde__mmask16>((high & 0xFFu) << 8 | (low & 0xFFu));
}

// kunpckwd: the low 16 bits of each.
inline simde__mmask32 kunpackw(simde__mmask32 high, simde__mmask32 low)
{
    return (high & 0xFFFFu) << 16 | (low & 0xFFFFu);
}

// kunpckdq: the low 32 bits of each.
inline simde__mmask64 kunpackd(simde__mmask64 high, simde__mmask64 low)
{
    return (high & 0xFFFFFFFFu) << 32 | (low & 0xFFFFFFFFu);
}

// kmovq to a general register: the mask's bits as they are.
inline std::uint64_t cvtmask64_u64(simde__mmask64 mask) { return mask; }

// valignq: `high` and `low` put together as sixteen 64-bit lanes, `low`
// first, shifted down by `count` (taken modulo 8) lanes; the low eight.
inline simde__m512i alignr_epi64(simde__m512i high, simde__m512i low, int count)
{
    std::uint64_t lanes[16];
    std::memcpy(lanes, &low, 64);
    std::memcpy(lanes + 8, &high, 64);
    simde__m512i result;
    std::memcpy(&result, lanes + (count & 7), 64);
    return result;
}

// vpmullq: the low 64 bits of each pair of lanes' product.
inline simde__m512i mullo_epi64(simde__m512i a, simde__m512i b)
{
    std::uint64_t a_lanes[8], b_lanes[8];
    std::memcpy(a_lanes, &a, 64);
    std::memcpy(b_lanes, &b, 64);
    for (unsigned i = 0; i < 8; ++i)
        a_lanes[i] *= b_lanes[i];
    simde__m512i result;
    std::memcpy(&result, a_lanes, 64);
    return result;
}

// vpcompressb with a zeroing mask: the bytes whose bit of `keep` is set,
// one after the other from byte 0, and zeros after them.
inline simde__m512i maskz_compress_epi8(simde__mmask64 keep, simde__m512i bytes)
{
    unsigned char in[64];
    unsigned char out[64] = {};
    std::memcpy(in, &bytes, 64);
    unsigned kept = 0;
    for (unsigned i = 0; i < 64; ++i)
        if ((keep >> i & 1) != 0)
            out[kept++] = in[i];
    simde__m512i result;
    std::memcpy(&result, out, 64);
    return result;
}

// pdep: the low bits of `bits`, lowest first, put at the set bits of
// `mask`, lowest first; every other bit 0.
inline std::uint64_t pdep_u64(std::uint64_t bits, std::uint64_t mask)
{
    std::uint64_t result = 0;
    for (std::uint64_t bit = 1; mask != 0; bit <<= 1, mask &= mask - 1)
        if ((bits & bit) != 0)
            result |= mask & -mask;
    return result;
}

// popcnt: how many bits are set.
inline long long popcnt_u64(std::uint64_t bits)
{
    long long count = 0;
    for (; bits != 0; bits &= bits - 1)
        ++count;
    return count;
}

} // namespace avx512_emulation
