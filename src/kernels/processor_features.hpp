#pragma once

#include <cstdint>
#include <string>

namespace jumble {

// What cpuid and xgetbv tell of a processor, as far as the choice of word
// kernel goes: read once from this processor, or written down from another
// one's published identification.
struct ProcessorIdentification {
    std::string vendor;     // "GenuineIntel", "AuthenticAMD", "HygonGenuine", ...
    unsigned family = 0;    // with the extended family added: 0x19 for Zen 3
    unsigned leaf1_ecx = 0; // cpuid leaf 1
    unsigned leaf7_ebx = 0; // cpuid leaf 7, subleaf 0
    unsigned leaf7_ecx = 0;
    unsigned leaf80000001_ecx = 0; // cpuid leaf 0x80000001
    std::uint64_t xcr0 = 0;        // the register state that the system saves; 0 where OSXSAVE is clear
};

enum class X86Kernel { sse2, avx2, avx512 };

// The family in a signature (EAX of cpuid leaf 1): the extended family
// counts only where the base family is 0xF.
unsigned processor_family(unsigned signature);

ProcessorIdentification read_processor_identification();

// The newest kernel that a processor of this identification runs, and runs
// fast:
// - avx512 needs AVX-512 F, BW, DQ and VBMI2, everything that avx2 needs,
//   and a system that saves the 512-bit registers;
// - avx2 needs AVX2, BMI1, BMI2, POPCNT and LZCNT, a system that saves the
//   256-bit registers, and fast pdep and pext: AMD processors before Zen 3
//   (family 0x19), and Hygon's, which are Zen 1 inside, run them in
//   microcode, hundreds of cycles each;
// - sse2 runs on any x86-64.
X86Kernel newest_kernel_for(const ProcessorIdentification& processor);

// The same choice for this processor, read once.
bool processor_runs_avx512_kernel();
bool processor_runs_avx2_kernel();

} // namespace jumble
