#pragma once

// Words of plain letters as bytes: for a stretch of words whose letters are
// all ASCII bytes or two-byte code points of one pair of lead bytes that
// plain_leads.hpp calls plain (each code point a letter of its own), each
// letter becomes one byte, so that the word kernel can jumble the stretch
// as bytes; the kernel's output is then turned back into UTF-8. ASCII stays
// as it is; the code point with lead byte `2 * pair + odd` and continuation
// byte c becomes 0x80 | odd << 6 | (c & 0x3F), which is no separator and no
// end_of_text. avx2_plain_letters.cpp defines the AVX2 word kernel's; the
// AVX-512, SSE2, NEON and WebAssembly word kernels take theirs, on the
// loops that plain_letter_blocks.hpp shares (the 16-byte ones on the work
// that vector_plain_letters.hpp shares); with the scalar word kernel the
// letters walk takes every word itself.
#include <cstddef>

#include "kernels/word_kernel.hpp"

namespace jumble {

// What plain_letter_stretch found at the start of a range.
struct PlainLetterStretch {
    // The stretch's bytes: whole words and the separators after each, up to
    // and with the last separator before `stopped`; 0 for none.
    std::size_t size;
    // How many bytes they became.
    std::size_t mapped_size;
    // Where the first byte that no stretch of this pair may hold is, or the
    // range's size; or, with a stretch found, where the kernel stopped
    // looking short of them. end_of_text is such a byte: the letters walk
    // looks for the end of text only from `stopped` on.
    std::size_t stopped;
    // Whether the stretch holds any letter of two bytes.
    bool has_two_byte_letters;
};

// The most bytes that one call looks at: the stretch, what it becomes, the
// kernel's output and its expansion stay in the first-level cache.
constexpr std::size_t plain_letter_piece = 8 * 1024;

struct PlainLetterKernel {
    // Maps the stretch of words at the start of in[0, size), size at most
    // plain_letter_piece, with the two-byte letters of lead pair `pair`
    // (lead >> 1), into `mapped`, which has room for plain_letter_piece +
    // kernel_slack bytes. Every position it gives comes from one reading
    // of the bytes; the kernel_slack bytes after the range may be read too,
    // as data of no meaning.
    PlainLetterStretch (*map)(const unsigned char* in, std::size_t size, unsigned pair, unsigned char* mapped);
    // Turns mapped[0, size), words of the one-byte letters of lead pair
    // `pair` and spaces, back into UTF-8 at `out`; returns how many bytes
    // it wrote. May read kernel_slack bytes past `size` and write as many
    // past what it returns.
    std::size_t (*expand)(const unsigned char* mapped, std::size_t size, unsigned pair, unsigned char* out);
};

// The plain letter kernel that goes with a word kernel, or none.
const PlainLetterKernel* plain_letter_kernel_for(const WordKernel& kernel);

#if JUMBLE_X86_64_KERNELS
extern const PlainLetterKernel sse2_plain_letter_kernel;
extern const PlainLetterKernel avx2_plain_letter_kernel;
extern const PlainLetterKernel avx512_plain_letter_kernel;
#endif
#if JUMBLE_AARCH64_KERNELS
extern const PlainLetterKernel neon_plain_letter_kernel;
#endif
#if JUMBLE_WASM_KERNELS
extern const PlainLetterKernel wasm_simd128_plain_letter_kernel;
#endif

} // namespace jumble
