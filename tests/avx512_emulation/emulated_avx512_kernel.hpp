#pragma once

// The AVX-512 kernel built from its own source on SIMDe, for the tests
// only: it runs on any x86-64 processor, so that the kernel's code is tested
// where the processor lacks AVX-512. It is no kernel of the dispatch's.
#include "kernels/word_kernel.hpp"

namespace jumble {
extern const WordKernel emulated_avx512_kernel;
}
