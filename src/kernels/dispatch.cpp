/*
 * Chooses a kernel at run time from those the target architecture's macro compiles in. One table,
 * running from scalar to newest, serves both the listing and the choice, which walks it backwards
 * and keeps its result for later calls. Plain letter kernels are matched by the address of the
 * word kernel, so a copy of a kernel object would find none.
 */
#include "kernels/dispatch.hpp"

#include <array>

#include "kernels/plain_letters.hpp"

namespace jumble {

namespace {

#if JUMBLE_X86_64_KERNELS
constexpr std::array kernels{&scalar_kernel, &sse2_kernel, &avx2_kernel, &avx512_kernel};
#elif JUMBLE_AARCH64_KERNELS
constexpr std::array kernels{&scalar_kernel, &neon_kernel};
#elif JUMBLE_WASM_KERNELS
constexpr std::array kernels{&scalar_kernel, &wasm_simd128_kernel};
#else
constexpr std::array kernels{&scalar_kernel};
#endif

const WordKernel& newest_runnable_kernel()
{
    // The order of the table decides: on x86-64, avx512 is asked first, then avx2, then sse2.
    for (auto kernel = kernels.rbegin(); kernel != kernels.rend(); ++kernel)
        if ((*kernel)->runs_here())
            return **kernel;
    return scalar_kernel;
}

} // namespace

std::span<const WordKernel* const> available_kernels() { return kernels; }

const WordKernel& default_kernel()
{
    // A function-local static: chosen once, safely, whichever thread asks first.
    static const WordKernel& chosen = newest_runnable_kernel();
    return chosen;
}

const PlainLetterKernel* plain_letter_kernel_for([[maybe_unused]] const WordKernel& kernel)
{
#if JUMBLE_X86_64_KERNELS
    if (&kernel == &avx2_kernel)
        return &avx2_plain_letter_kernel;
    if (&kernel == &avx512_kernel)
        return &avx512_plain_letter_kernel;
    if (&kernel == &sse2_kernel)
        return &sse2_plain_letter_kernel;
#elif JUMBLE_AARCH64_KERNELS
    if (&kernel == &neon_kernel)
        return &neon_plain_letter_kernel;
#elif JUMBLE_WASM_KERNELS
    if (&kernel == &wasm_simd128_kernel)
        return &wasm_simd128_plain_letter_kernel;
#endif
    // The scalar kernel ends here, so callers must handle null.
    return nullptr;
}

} // namespace jumble
