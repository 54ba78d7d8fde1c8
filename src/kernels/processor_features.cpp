#include "kernels/processor_features.hpp"

#include <cpuid.h>

#include <cstring>

namespace jumble {

namespace {

bool bit(unsigned value, unsigned position) { return ((value >> position) & 1u) != 0; }

// Feature bits, by cpuid leaf and register.
constexpr unsigned leaf1_ecx_popcnt = 23, leaf1_ecx_osxsave = 27;
constexpr unsigned leaf7_ebx_bmi1 = 3, leaf7_ebx_avx2 = 5, leaf7_ebx_bmi2 = 8, leaf7_ebx_avx512f = 16,
                   leaf7_ebx_avx512dq = 17, leaf7_ebx_avx512bw = 30;
constexpr unsigned leaf7_ecx_avx512vbmi2 = 6;
constexpr unsigned leaf80000001_ecx_lzcnt = 5;

// XCR0: SSE and AVX state (the 256-bit registers), and beyond them the
// opmask registers and both halves of the 512-bit state.
constexpr std::uint64_t ymm_state = 0x6;
constexpr std::uint64_t zmm_state = 0xE6;

constexpr unsigned first_zen_family_with_fast_pdep = 0x19;

// The register state that the operating system saves on a switch.
std::uint64_t saved_register_state()
{
    unsigned low = 0;
    unsigned high = 0;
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
    return base_family == 0xF ? base_family + ((signature >> 20) & 0xFF) : base_family;
}

ProcessorIdentification read_processor_identification()
{
    ProcessorIdentification processor;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return processor;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    processor.vendor.assign(vendor, sizeof vendor);

    // Each leaf that the processor lacks leaves its fields 0.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        processor.family = processor_family(eax);
        processor.leaf1_ecx = ecx;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        processor.leaf7_ebx = ebx;
        processor.leaf7_ecx = ecx;
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0)
        processor.leaf80000001_ecx = ecx;
    // Without OSXSAVE there is no xgetbv, and the system saves no vector
    // state beyond SSE.
    if (bit(processor.leaf1_ecx, leaf1_ecx_osxsave))
        processor.xcr0 = saved_register_state();
    return processor;
}

X86Kernel newest_kernel_for(const ProcessorIdentification& processor)
{
    const bool amd_design = processor.vendor == "AuthenticAMD" || processor.vendor == "HygonGenuine";
    const bool fast_pdep = !(amd_design && processor.family < first_zen_family_with_fast_pdep);
    const bool ymm_saved = bit(processor.leaf1_ecx, leaf1_ecx_osxsave) && (processor.xcr0 & ymm_state) == ymm_state;

    const bool avx2 = ymm_saved && fast_pdep && bit(processor.leaf1_ecx, leaf1_ecx_popcnt) &&
                      bit(processor.leaf80000001_ecx, leaf80000001_ecx_lzcnt) &&
                      bit(processor.leaf7_ebx, leaf7_ebx_avx2) && bit(processor.leaf7_ebx, leaf7_ebx_bmi1) &&
                      bit(processor.leaf7_ebx, leaf7_ebx_bmi2);
    if (!avx2)
        return X86Kernel::sse2;
    const bool zmm_saved = (processor.xcr0 & zmm_state) == zmm_state;
    const bool avx512 = zmm_saved && bit(processor.leaf7_ebx, leaf7_ebx_avx512f) &&
                        bit(processor.leaf7_ebx, leaf7_ebx_avx512bw) && bit(processor.leaf7_ebx, leaf7_ebx_avx512dq) &&
                        bit(processor.leaf7_ecx, leaf7_ecx_avx512vbmi2);
    return avx512 ? X86Kernel::avx512 : X86Kernel::avx2;
}

bool processor_runs_avx512_kernel() { return this_processors_kernel() == X86Kernel::avx512; }

bool processor_runs_avx2_kernel() { return this_processors_kernel() != X86Kernel::sse2; }

} // namespace jumble
