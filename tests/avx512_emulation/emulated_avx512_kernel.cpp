// src/kernels/avx512.cpp and avx512_plain_letters.cpp themselves, compiled
// for any x86-64 processor: their <immintrin.h> is the one of stand_in/,
// SIMDe's. The kernel objects that the files define are renamed, since the
// library defines them too; the emulated kernels are built from the same
// instructions, under names of their own, the word kernel running
// everywhere.
#define avx512_kernel avx512_kernel_on_simde
#include "kernels/avx512.cpp"
#undef avx512_kernel
#define avx512_plain_letter_kernel avx512_plain_letter_kernel_on_simde
#include "kernels/avx512_plain_letters.cpp"
#undef avx512_plain_letter_kernel

#include "avx512_emulation/emulated_avx512_kernel.hpp"

namespace jumble {
namespace {
bool runs_on_any_processor() { return true; }
} // namespace

extern const WordKernel emulated_avx512_kernel =
    window_kernel<avx512::Instructions>("avx512_emulated", runs_on_any_processor);
extern const PlainLetterKernel emulated_avx512_plain_letter_kernel =
    block_plain_letter_kernel<avx512_plain_letters::Instructions>();
} // namespace jumble
