/*
 * Turns cpuid and xgetbv results into the choice of x86 word kernel. The two processor_runs
 * functions share one choice, made from this processor's identification at the first call and kept
 * in a function-local static. The decision itself is a pure function of a ProcessorIdentification,
 * so it also works on one filled in by hand. Each step up needs both the instruction bits and the
 * register state that the system saves.
 */
#include "kernels/processor_features.hpp"

#include <cpuid.h>

namespace jumble {

namespace {

bool bit(unsigned value, unsigned position) { return ((value >> position) & 1u) != 0; }

// Feature bits, by cpuid leaf and register.
constexpr unsigned leaf1_ecx_popcnt = 23, leaf1_ecx_avx = 28;
constexpr unsigned leaf7_ebx_bmi1 = 3, leaf7_ebx_avx2 = 5, leaf7_ebx_bmi2 = 8, leaf7_ebx_avx512f = 16,
                   leaf7_ebx_avx512dq = 17, leaf7_ebx_avx512bw = 30;
constexpr unsigned leaf7_ecx_avx512vbmi2 = 6;
constexpr unsigned leaf80000001_ecx_lzcnt = 5;

// XCR0: SSE and AVX state (the 256-bit registers), and beyond them the
// opmask registers and both halves of the 512-bit state.
constexpr std::uint64_t ymm_state = 0x6;
constexpr std::uint64_t zmm_state = 0xE6;

constexpr unsigned first_zen_family_with_fast_pdep = 0x19;

// False for a leaf beyond the processor's highest, basic or extended.
bool read_cpuid(unsigned leaf, unsigned subleaf, CpuidRegisters& registers)
{
    return __get_cpuid_count(leaf, subleaf, &registers.eax, &registers.ebx, &registers.ecx, &registers.edx) != 0;
}

// The register state that the operating system saves on a switch.
std::uint64_t saved_register_state()
{
    unsigned low = 0;
    unsigned high = 0;
    // ECX 0 selects XCR0, which comes back split over EDX (high half) and EAX (low half). The
    // instruction faults where OSXSAVE is clear, so identify_processor tests that bit before it
    // calls this.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

X86Kernel this_processors_kernel()
{
    static const X86Kernel chosen = newest_kernel_for(read_processor_identification());
    return chosen;
}

} // namespace

unsigned processor_family(unsigned signature)
{
    const unsigned base_family = (signature >> 8) & 0xF;
    // Signature 0x00A20F10 has base family 0xF and extended family 0x0A, which gives 0x19.
    return base_family == 0xF ? base_family + ((signature >> 20) & 0xFF) : base_family;
}

ProcessorIdentification read_processor_identification() { return identify_processor(read_cpuid, saved_register_state); }

X86Kernel newest_kernel_for(const ProcessorIdentification& processor)
{
    const bool amd_design = processor.vendor == "AuthenticAMD" || processor.vendor == "HygonGenuine";
    // The vendor has to be tested too: Intel's family 6 is also below 0x19, yet its pdep is fast.
    const bool fast_pdep = !(amd_design && processor.family < first_zen_family_with_fast_pdep);
    // XCR0 means nothing without OSXSAVE, whatever the field holds.
    const bool xcr0_valid = bit(processor.leaf1_ecx, leaf1_ecx_osxsave);
    // Compared with the whole mask, since one bit is not enough: an XCR0 of 0x3 has the SSE state
    // but not the AVX state.
    const bool ymm_saved = xcr0_valid && (processor.xcr0 & ymm_state) == ymm_state;
    const bool zmm_saved = xcr0_valid && (processor.xcr0 & zmm_state) == zmm_state;

    const bool avx2 = ymm_saved && fast_pdep && bit(processor.leaf1_ecx, leaf1_ecx_avx) &&
                      bit(processor.leaf1_ecx, leaf1_ecx_popcnt) &&
                      bit(processor.leaf80000001_ecx, leaf80000001_ecx_lzcnt) &&
                      bit(processor.leaf7_ebx, leaf7_ebx_avx2) && bit(processor.leaf7_ebx, leaf7_ebx_bmi1) &&
                      bit(processor.leaf7_ebx, leaf7_ebx_bmi2);
    // Returning here makes every avx2 requirement, fast pdep included, one of avx512 as well;
    // avx2_kernel_runs_with relies on that when it accepts avx512.
    if (!avx2)
        return X86Kernel::sse2;
    const bool avx512 = zmm_saved && bit(processor.leaf7_ebx, leaf7_ebx_avx512f) &&
                        bit(processor.leaf7_ebx, leaf7_ebx_avx512bw) && bit(processor.leaf7_ebx, leaf7_ebx_avx512dq) &&
                        bit(processor.leaf7_ecx, leaf7_ecx_avx512vbmi2);
    return avx512 ? X86Kernel::avx512 : X86Kernel::avx2;
}

bool avx512_kernel_runs_with(X86Kernel chosen) { return chosen == X86Kernel::avx512; }

bool avx2_kernel_runs_with(X86Kernel chosen) { return chosen == X86Kernel::avx2 || chosen == X86Kernel::avx512; }

bool processor_runs_avx512_kernel() { return avx512_kernel_runs_with(this_processors_kernel()); }

bool processor_runs_avx2_kernel() { return avx2_kernel_runs_with(this_processors_kernel()); }

} // namespace jumble
