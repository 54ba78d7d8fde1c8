#pragma once

// The word kernels that the tests hold against the models: every kernel of
// this build, and, where the tests have it, the AVX-512 kernel built on
// SIMDe, which runs on any x86-64 processor (beside the native one, which
// only a processor with AVX-512 runs).
#include <vector>

#include "kernels/dispatch.hpp"
#include "kernels/plain_letters.hpp"
#if JUMBLE_AVX512_EMULATION
#include "avx512_emulation/emulated_avx512_kernel.hpp"
#endif

inline std::vector<const jumble::WordKernel*> kernels_under_test()
{
    const auto available = jumble::available_kernels();
    std::vector<const jumble::WordKernel*> kernels(available.begin(), available.end());
#if JUMBLE_AVX512_EMULATION
    kernels.push_back(&jumble::emulated_avx512_kernel);
#endif
    return kernels;
}

// The plain letter kernel that goes with a word kernel under test, or none.
inline const jumble::PlainLetterKernel* plain_letter_kernel_under_test(const jumble::WordKernel& kernel)
{
#if JUMBLE_AVX512_EMULATION
    if (&kernel == &jumble::emulated_avx512_kernel)
        return &jumble::emulated_avx512_plain_letter_kernel;
#endif
    return jumble::plain_letter_kernel_for(kernel);
}

// Whether `kernel` runs on an emulation of its instructions.
inline bool is_emulated([[maybe_unused]] const jumble::WordKernel& kernel)
{
#if JUMBLE_AVX512_EMULATION
    return &kernel == &jumble::emulated_avx512_kernel;
#else
    return false;
#endif
}
