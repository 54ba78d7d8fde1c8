#pragma once

// The choice of word kernel: every kernel this build has, and the one this
// processor runs.
#include <span>

#include "kernels/word_kernel.hpp"

namespace jumble {

// The reference scalar kernel first, then from the oldest instruction set to
// the newest; a kernel may need instructions that this processor lacks.
std::span<const WordKernel* const> available_kernels();

// The newest kernel that this processor runs, chosen once.
const WordKernel& default_kernel();

} // namespace jumble
