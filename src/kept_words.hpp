#pragma once

// Layout::kept by bytes: a range copied as it is, with its words jumbled in
// the copy. Beside the portable way in word_loop.cpp, one for the
// processors that run the AVX2 word kernel, compiled for its instruction
// sets alone (CMakeLists.txt).
#include <cstddef>

#include "draw_queue.hpp"

namespace jumble {

// Copies in[0, size) to out, every word of it jumbled with draws from
// `draws`, up to the first end_of_text: returns where that is, or `size`. A
// word that reaches the end ends there. Reads in[-1, size + 64), which the
// word loop's slack allows, and writes only out[0, size). The exchanges
// come from one reading of the bytes: others that change meanwhile change
// only what is written.
std::size_t copy_jumbling_words_avx2(const unsigned char* in, std::size_t size, unsigned char* out, DrawQueue& draws);

} // namespace jumble
