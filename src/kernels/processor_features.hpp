#pragma once

// What this processor offers the kernels, read once with cpuid.

// AVX-512 F, BW, DQ and VBMI2 with BMI1, BMI2, POPCNT and LZCNT, and an
// operating system that saves the 512-bit registers.
bool processor_runs_avx512_kernel();

// AVX2 with BMI1, BMI2, POPCNT and LZCNT, where pdep and pext are fast: AMD
// processors before Zen 3 run them in microcode, hundreds of cycles each.
bool processor_runs_avx2_kernel();
