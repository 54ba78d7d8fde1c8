// src/kernels/avx512.cpp itself, compiled for any x86-64 processor: its
// <immintrin.h> is the one of stand_in/, SIMDe's. The kernel object that
// the file defines is renamed, since the library defines avx512_kernel
// too; the emulated kernel is built from the same instructions, under a
// name of its own and running everywhere.
#define avx512_kernel avx512_kernel_on_simde
#include "kernels/avx512.cpp"
#undef avx512_kernel

#include "avx512_emulation/emulated_avx512_kernel.hpp"

namespace jumble {
namespace {
bool runs_on_any_processor() { return true; }
} // namespace

extern const WordKernel emulated_avx512_kernel =
    window_kernel<avx512::Instructions>("avx512_emulated", runs_on_any_processor);
} // namespace jumble
