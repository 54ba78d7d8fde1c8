#pragma once

// Stands in for the compiler's <immintrin.h> in the emulated build of the
// AVX-512 kernel (emulated_avx512_kernel.cpp), which finds this folder
// first: the same intrinsics by the same names, from SIMDe and from
// missing_intrinsics.hpp (which replaces one of SIMDe's), compiled for any
// x86-64 processor.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include "../missing_intrinsics.hpp"

// The mask types, which SIMDe names only with its prefix.
typedef simde__mmask8 __mmask8;
typedef simde__mmask16 __mmask16;
typedef simde__mmask32 __mmask32;
typedef simde__mmask64 __mmask64;

#undef _mm512_mullo_epi64
#define _mm512_mullo_epi64(a, b) avx512_emulation::mullo_epi64(a, b)
#define _mm512_kunpackb(high, low) avx512_emulation::kunpackb(high, low)
#define _mm512_kunpackw(high, low) avx512_emulation::kunpackw(high, low)
#define _mm512_kunpackd(high, low) avx512_emulation::kunpackd(high, low)
#define _cvtmask64_u64(mask) avx512_emulation::cvtmask64_u64(mask)
#define _mm512_alignr_epi64(high, low, count) avx512_emulation::alignr_epi64(high, low, count)
#define _mm512_maskz_compress_epi8(keep, bytes) avx512_emulation::maskz_compress_epi8(keep, bytes)
#define _pdep_u64(bits, mask) avx512_emulation::pdep_u64(bits, mask)
#define _mm_popcnt_u64(bits) avx512_emulation::popcnt_u64(bits)
