// The choice of word kernel from a processor's identification, against the
// published cpuid values of real processors and the register state that
// operating systems save.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "kernels/dispatch.hpp"
#include "kernels/processor_features.hpp"

using namespace jumble;

namespace {

const char* name_of(X86Kernel kernel)
{
    switch (kernel) {
    case X86Kernel::sse2:
        return "sse2";
    case X86Kernel::avx2:
        return "avx2";
    case X86Kernel::avx512:
        return "avx512";
    }
    return "unknown";
}

// Register values from cpuid dumps in libcpuid's test data (its tests/
// folder, file named beside each processor). xcr0 is the state that cpuid
// leaf 0xD (subleaf 0, EAX) says the processor saves, which a system that
// enables all of it has in XCR0; 0 where leaf 1 has no OSXSAVE.
const ProcessorIdentification core_i7_920{// intel/core_1st_gen/bloomfield.test: Nehalem, no AVX, no XSAVE
                                          .vendor = "GenuineIntel",
                                          .family = 0x6,
                                          .leaf1_ecx = 0x0098E3BD,
                                          .leaf7_ebx = 0x00000000,
                                          .leaf7_ecx = 0x00000000,
                                          .leaf80000001_ecx = 0x00000001,
                                          .xcr0 = 0x0};
const ProcessorIdentification core_i7_4710mq{// intel/core_4th_gen/haswell-i7.test
                                             .vendor = "GenuineIntel",
                                             .family = 0x6,
                                             .leaf1_ecx = 0x7FDAFBBF,
                                             .leaf7_ebx = 0x000027AB,
                                             .leaf7_ecx = 0x00000000,
                                             .leaf80000001_ecx = 0x00000021,
                                             .xcr0 = 0x7};
const ProcessorIdentification xeon_silver_4114{
    // intel/core_6th_gen/xeon-scalable-4114.test: Skylake-SP, AVX-512 F, CD, BW, DQ, VL
    .vendor = "GenuineIntel",
    .family = 0x6,
    .leaf1_ecx = 0xFFFA3203,
    .leaf7_ebx = 0xD19F6FFB,
    .leaf7_ecx = 0x00000008,
    .leaf80000001_ecx = 0x00000121,
    .xcr0 = 0x2FF};
const ProcessorIdentification core_i3_8121u{
    // intel/core_8th_gen/cannon-lake-i3-u.test: Cannon Lake, AVX-512 VBMI but no VBMI2
    .vendor = "GenuineIntel",
    .family = 0x6,
    .leaf1_ecx = 0x7FFAFBBF,
    .leaf7_ebx = 0xF2BF67EB,
    .leaf7_ecx = 0x0000000E,
    .leaf80000001_ecx = 0x00000121,
    .xcr0 = 0x2FF};
const ProcessorIdentification core_i7_1065g7{// intel/core_10th_gen/ice-lake-i7.test
                                             .vendor = "GenuineIntel",
                                             .family = 0x6,
                                             .leaf1_ecx = 0x7FFAFBBF,
                                             .leaf7_ebx = 0xF2BF27EF,
                                             .leaf7_ecx = 0x40405F4E,
                                             .leaf80000001_ecx = 0x00000121,
                                             .xcr0 = 0x2E7};
const ProcessorIdentification ryzen_9_3900x{
    // amd/zen2/amd-ryzen-9-3900x-12-core-processor.test: Zen 2, signature 0x00870F10
    .vendor = "AuthenticAMD",
    .family = 0x17,
    .leaf1_ecx = 0x7ED8320B,
    .leaf7_ebx = 0x219C91A9,
    .leaf7_ecx = 0x00400004,
    .leaf80000001_ecx = 0x75C237FF,
    .xcr0 = 0x207};
const ProcessorIdentification hygon_c86_7185{
    // hygon/dhyana/hygon-c86-7185-32-core-processor.test: Dhyana, signature 0x00900F01
    .vendor = "HygonGenuine",
    .family = 0x18,
    .leaf1_ecx = 0x7CD83209,
    .leaf7_ebx = 0x009C01A9,
    .leaf7_ecx = 0x00000000,
    .leaf80000001_ecx = 0x35C233FF,
    .xcr0 = 0x7};
const ProcessorIdentification ryzen_9_5950x{
    // amd/zen3/amd-ryzen-9-5950x-16-core-processor.test: Zen 3, signature 0x00A20F10
    .vendor = "AuthenticAMD",
    .family = 0x19,
    .leaf1_ecx = 0x7ED8320B,
    .leaf7_ebx = 0x219C97A9,
    .leaf7_ecx = 0x0040068C,
    .leaf80000001_ecx = 0x75C237FF,
    .xcr0 = 0x207};
const ProcessorIdentification ryzen_7_7700x{
    // amd/zen4/amd-ryzen-7-7700x-8-core-processor.test: Zen 4, signature 0x00A60F12
    .vendor = "AuthenticAMD",
    .family = 0x19,
    .leaf1_ecx = 0x7EF8320B,
    .leaf7_ebx = 0xF1BF97A9,
    .leaf7_ecx = 0x00405FCE,
    .leaf80000001_ecx = 0x75C237FF,
    .xcr0 = 0x2E7};

// A processor under an operating system that saves only part of its state.
ProcessorIdentification saving(ProcessorIdentification processor, std::uint64_t xcr0)
{
    processor.xcr0 = xcr0;
    return processor;
}

struct Case {
    const char* name;
    ProcessorIdentification processor;
    X86Kernel expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class NewestKernel : public testing::TestWithParam<Case> {};

TEST_P(NewestKernel, IsTheOneThatTheProcessorRunsFast)
{
    const Case& c = GetParam();
    EXPECT_STREQ(name_of(newest_kernel_for(c.processor)), name_of(c.expected));
}

INSTANTIATE_TEST_SUITE_P(RealProcessors, NewestKernel,
                         testing::Values(Case{"Nehalem", core_i7_920, X86Kernel::sse2},
                                         Case{"Haswell", core_i7_4710mq, X86Kernel::avx2},
                                         Case{"SkylakeSpWithoutVbmi2", xeon_silver_4114, X86Kernel::avx2},
                                         Case{"CannonLakeWithVbmiWithoutVbmi2", core_i3_8121u, X86Kernel::avx2},
                                         Case{"IceLake", core_i7_1065g7, X86Kernel::avx512},
                                         Case{"Zen2WithPdepInMicrocode", ryzen_9_3900x, X86Kernel::sse2},
                                         Case{"HygonDhyanaWithPdepInMicrocode", hygon_c86_7185, X86Kernel::sse2},
                                         Case{"Zen3", ryzen_9_5950x, X86Kernel::avx2},
                                         Case{"Zen4", ryzen_7_7700x, X86Kernel::avx512}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Ice Lake under systems that leave out parts of the vector state: XCR0 bit
// 1 is SSE, 2 AVX, 5 the opmask registers, 6 the upper halves of ZMM0-15, 7
// ZMM16-31.
INSTANTIATE_TEST_SUITE_P(SavedRegisterState, NewestKernel,
                         testing::Values(Case{"AllOfIt", saving(core_i7_1065g7, 0xE7), X86Kernel::avx512},
                                         Case{"YmmButNoZmm", saving(core_i7_1065g7, 0x7), X86Kernel::avx2},
                                         Case{"ZmmButNoOpmask", saving(core_i7_1065g7, 0xC7), X86Kernel::avx2},
                                         Case{"ZmmButNoUpperHalves", saving(core_i7_1065g7, 0xA7), X86Kernel::avx2},
                                         Case{"ZmmButNoZmm16To31", saving(core_i7_1065g7, 0x67), X86Kernel::avx2},
                                         Case{"NeitherYmmNorZmm", saving(core_i7_1065g7, 0x3), X86Kernel::sse2}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ProcessorFamily, AddsTheExtendedFamilyOnlyToBaseFamily15)
{
    const struct {
        unsigned signature;
        unsigned family;
    } cases[] = {
        {0x000106A4, 0x6},  // Core i7-920
        {0x00F006A4, 0x6},  // extended family bits beside base family 6 count for nothing
        {0x00000F41, 0xF},  // Pentium 4 (Prescott): base family 15, extended family 0
        {0x00870F10, 0x17}, // Zen 2
        {0x00900F01, 0x18}, // Hygon Dhyana
        {0x00A20F10, 0x19}, // Zen 3
        {0x00A60F12, 0x19}, // Zen 4
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor_family(c.signature), c.family) << std::hex << c.signature;
}

// The kernels that each choice of the cpuid check leaves runnable: a
// processor that runs a newer kernel runs every older one, so that their
// tests run on it too, and the program picks the newest of them.
TEST(ThisProcessor, RunsTheKernelsUpToTheOneItsIdentificationChooses)
{
    const X86Kernel chosen = newest_kernel_for(read_processor_identification());
    const struct {
        const char* kernel;
        bool runs_here;
    } cases[] = {
        {"scalar", true},
        {"sse2", true},
        {"avx2", chosen != X86Kernel::sse2},
        {"avx512", chosen == X86Kernel::avx512},
    };
    for (const auto& c : cases) {
        const auto kernels = available_kernels();
        const auto kernel = std::find_if(kernels.begin(), kernels.end(),
                                         [&](const WordKernel* k) { return std::string(k->name) == c.kernel; });
        ASSERT_NE(kernel, kernels.end()) << c.kernel << " is not offered";
        EXPECT_EQ((*kernel)->runs_here(), c.runs_here)
            << c.kernel << " on a processor that chooses " << name_of(chosen);
    }
    EXPECT_STREQ(default_kernel().name, name_of(chosen));
}

} // namespace
