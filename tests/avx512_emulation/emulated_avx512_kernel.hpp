#pragma once

// The AVX-512 kernel and its plain letter kernel built from their own
// sources on SIMDe, for the tests only: they run on any x86-64 processor,
// so that their code is tested where the processor lacks AVX-512. They are
// no kernels of the dispatch's.
#include "kernels/plain_letters.hpp"
#include "kernels/word_kernel.hpp"

namespace jumble {
extern const WordKernel emulated_avx512_kernel;
// Its plain letter kernel, which only the tests of plain letter kernels
// take: the word loop takes none with the emulated word kernel.
extern const PlainLetterKernel emulated_avx512_plain_letter_kernel;
} // namespace jumble
