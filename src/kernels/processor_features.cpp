#include "processor_features.hpp"

#include <cpuid.h>

#include <cstdint>

namespace {

struct Features {
    bool avx2_kernel = false;
    bool avx512_kernel = false;
};

bool bit(unsigned value, unsigned position) { return ((value >> position) & 1u) != 0; }

// The register state that the operating system saves on a switch.
std::uint64_t saved_register_state()
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

Features read_features()
{
    Features features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0 || eax < 7)
        return features;
    // "AuthenticAMD" and "HygonGenuine" (Zen 1 inside).
    const bool amd_design = (ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163) ||
                            (ebx == 0x6F677948 && edx == 0x6E65476E && ecx == 0x656E6975);

    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    const unsigned base_family = (eax >> 8) & 0xF;
    const unsigned family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
    const bool popcnt = bit(ecx, 23);
    if (!bit(ecx, 27)) // no xgetbv: the system saves no vector state beyond SSE
        return features;
    const std::uint64_t state = saved_register_state();
    const bool ymm_saved = (state & 0x6) == 0x6;
    const bool zmm_saved = (state & 0xE6) == 0xE6;

    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    const bool avx2 = bit(ebx, 5), bmi1 = bit(ebx, 3), bmi2 = bit(ebx, 8);
    const bool avx512 = bit(ebx, 16) && bit(ebx, 17) && bit(ebx, 30) && bit(ecx, 6);

    __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
    const bool lzcnt = bit(ecx, 5);

    const bool fast_pdep = !(amd_design && family < 0x19);
    const bool scalar_extras = popcnt && lzcnt && bmi1 && bmi2 && fast_pdep;
    features.avx2_kernel = ymm_saved && avx2 && scalar_extras;
    features.avx512_kernel = zmm_saved && avx512 && features.avx2_kernel;
    return features;
}

const Features& features()
{
    static const Features read = read_features();
    return read;
}

} // namespace

bool processor_runs_avx512_kernel() { return features().avx512_kernel; }

bool processor_runs_avx2_kernel() { return features().avx2_kernel; }
