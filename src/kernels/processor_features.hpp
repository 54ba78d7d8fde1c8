#pragma once

#include <cstdint>
#include <cstring>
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
    bool operator==(const ProcessorIdentification&) const = default;
};

enum class X86Kernel { sse2, avx2, avx512 };

// The family in a signature (EAX of cpuid leaf 1): the extended family
// counts only where the base family is 0xF.
unsigned processor_family(unsigned signature);

struct CpuidRegisters {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Leaf 1, ECX: the system has enabled xgetbv and says in XCR0 what it saves.
constexpr unsigned leaf1_ecx_osxsave = 27;

// The identification that `cpuid(leaf, subleaf, registers)` gives, which
// returns false for a leaf that the processor lacks, and `xcr0()`, which
// runs xgetbv. xgetbv is an invalid instruction where OSXSAVE is clear, so
// xcr0() runs only where leaf 1 says OSXSAVE.
template <class Cpuid, class Xcr0>
ProcessorIdentification identify_processor(Cpuid cpuid, Xcr0 xcr0)
{
    ProcessorIdentification processor;
    CpuidRegisters registers;
    if (!cpuid(0, 0, registers))
        return processor;
    char vendor[12];
    std::memcpy(vendor, &registers.ebx, 4);
    std::memcpy(vendor + 4, &registers.edx, 4);
    std::memcpy(vendor + 8, &registers.ecx, 4);
    processor.vendor.assign(vendor, sizeof vendor);

    // Each leaf that the processor lacks leaves its fields 0.
    if (cpuid(1, 0, registers)) {
        processor.family = processor_family(registers.eax);
        processor.leaf1_ecx = registers.ecx;
    }
    if (cpuid(7, 0, registers)) {
        processor.leaf7_ebx = registers.ebx;
        processor.leaf7_ecx = registers.ecx;
    }
    if (cpuid(0x80000001, 0, registers))
        processor.leaf80000001_ecx = registers.ecx;
    if (((processor.leaf1_ecx >> leaf1_ecx_osxsave) & 1u) != 0)
        processor.xcr0 = xcr0();
    return processor;
}

ProcessorIdentification read_processor_identification();

// The newest kernel that a processor of this identification runs, and runs
// fast:
// - avx512 needs AVX-512 F, BW, DQ and VBMI2, everything that avx2 needs,
//   and a system that saves the opmask and 512-bit registers;
// - avx2 needs AVX, AVX2, BMI1, BMI2, POPCNT and LZCNT, a system that
//   saves the 256-bit registers (OSXSAVE, and XCR0 with the SSE and AVX
//   state), and fast pdep and pext: AMD processors before Zen 3 (family
//   0x19), and Hygon's, which are Zen 1 inside, run them in microcode,
//   hundreds of cycles each;
// - sse2 runs on any x86-64.
X86Kernel newest_kernel_for(const ProcessorIdentification& processor);

// Whether a processor whose identification chooses `chosen` runs each
// kernel: every kernel up to the one chosen.
bool avx512_kernel_runs_with(X86Kernel chosen);
bool avx2_kernel_runs_with(X86Kernel chosen);

// The same for this processor, read once.
bool processor_runs_avx512_kernel();
bool processor_runs_avx2_kernel();

} // namespace jumble
