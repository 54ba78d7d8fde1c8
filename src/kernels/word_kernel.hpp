#pragma once

// What every word kernel offers the loop: one implementation of the inner
// loop for one instruction set. Each kernel's file defines one of the
// objects declared below.
#include <cstddef>

#include "draw_queue.hpp"

namespace jumble {

constexpr unsigned char end_of_text = 0x1A;

// What convert_complete_words returns for a range that holds end_of_text.
constexpr std::size_t end_of_text_inside = static_cast<std::size_t>(-1);

// The functions may read up to `kernel_slack` bytes before and after their
// input, and convert_complete_words may write as far past the end of what it
// produced.
struct WordKernel {
    const char* name;
    // Whether this processor can run the kernel.
    bool (*runs_here)();
    // Converts every word of in[0, size) that a separator inside the range
    // ends: jumbles it, appends it and one space to `out` and advances
    // `out_size`; separators at the start of the range are dropped. Returns
    // where the word that runs to the end of the range starts, or `size`
    // when the range ends in a separator. An end_of_text before that word
    // is found out in the same pass: then out_size and the draws stay as
    // they were and it returns end_of_text_inside. (It may also return that
    // for one inside the word; the caller looks there.)
    std::size_t (*convert_complete_words)(const unsigned char* in, std::size_t size, unsigned char* out,
                                          std::size_t& out_size, DrawQueue& draws);
    // The position of the first separator or end_of_text in in[0, size), or
    // `size`.
    std::size_t (*find_word_end)(const unsigned char* in, std::size_t size);
    // Layout::kept by bytes: copies in[0, size) to out, every word of it
    // jumbled, up to the first end_of_text, and returns where that is, or
    // `size`; a word that reaches the end ends there, and the range starts
    // where a word does. Writes only out[0, size). The exchanges come from
    // one reading of the bytes: others that change meanwhile change only
    // what is written. Null for a kernel that leaves it to the word loop's
    // portable way.
    std::size_t (*copy_jumbling_words)(const unsigned char* in, std::size_t size, unsigned char* out, DrawQueue& draws);
};

constexpr std::size_t kernel_slack = 128;

extern const WordKernel scalar_kernel;
#if JUMBLE_X86_64_KERNELS
extern const WordKernel sse2_kernel;
extern const WordKernel avx2_kernel;
extern const WordKernel avx512_kernel;
#endif
#if JUMBLE_AARCH64_KERNELS
extern const WordKernel neon_kernel;
#endif
#if JUMBLE_WASM_KERNELS
extern const WordKernel wasm_simd128_kernel;
#endif

} // namespace jumble
