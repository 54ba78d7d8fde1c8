// The choice of word kernel from a processor's identification, against the
// published cpuid values of real processors and the register state that
// operating systems save.
#include <gtest/gtest.h>
#include <jumble/jumble.hpp>

#include <algorithm>
#include <cstring>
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

const Case real_processors[] = {
    {"Nehalem", core_i7_920, X86Kernel::sse2},
    {"Haswell", core_i7_4710mq, X86Kernel::avx2},
    {"SkylakeSpWithoutVbmi2", xeon_silver_4114, X86Kernel::avx2},
    {"CannonLakeWithVbmiWithoutVbmi2", core_i3_8121u, X86Kernel::avx2},
    {"IceLake", core_i7_1065g7, X86Kernel::avx512},
    {"Zen2WithPdepInMicrocode", ryzen_9_3900x, X86Kernel::sse2},
    {"HygonDhyanaWithPdepInMicrocode", hygon_c86_7185, X86Kernel::sse2},
    {"Zen3", ryzen_9_5950x, X86Kernel::avx2},
    {"Zen4", ryzen_7_7700x, X86Kernel::avx512},
};

INSTANTIATE_TEST_SUITE_P(RealProcessors, NewestKernel, testing::ValuesIn(real_processors),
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

// Every feature bit that a kernel needs, as the processor manuals number
// them, with the oldest kernel that needs it.
struct RequiredBit {
    const char* name;
    X86Kernel needed_by;
    void (*clear)(ProcessorIdentification&);
};

const RequiredBit required_bits[] = {
    {"POPCNT, leaf 1 ECX bit 23", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf1_ecx &= ~(1u << 23); }},
    {"OSXSAVE, leaf 1 ECX bit 27", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf1_ecx &= ~(1u << 27); }},
    {"AVX, leaf 1 ECX bit 28", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf1_ecx &= ~(1u << 28); }},
    {"BMI1, leaf 7 EBX bit 3", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 3); }},
    {"AVX2, leaf 7 EBX bit 5", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 5); }},
    {"BMI2, leaf 7 EBX bit 8", X86Kernel::avx2, [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 8); }},
    {"LZCNT, leaf 0x80000001 ECX bit 5", X86Kernel::avx2,
     [](ProcessorIdentification& p) { p.leaf80000001_ecx &= ~(1u << 5); }},
    {"SSE state, XCR0 bit 1", X86Kernel::avx2, [](ProcessorIdentification& p) { p.xcr0 &= ~(1ull << 1); }},
    {"AVX state, XCR0 bit 2", X86Kernel::avx2, [](ProcessorIdentification& p) { p.xcr0 &= ~(1ull << 2); }},
    {"AVX-512 F, leaf 7 EBX bit 16", X86Kernel::avx512, [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 16); }},
    {"AVX-512 DQ, leaf 7 EBX bit 17", X86Kernel::avx512,
     [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 17); }},
    {"AVX-512 BW, leaf 7 EBX bit 30", X86Kernel::avx512,
     [](ProcessorIdentification& p) { p.leaf7_ebx &= ~(1u << 30); }},
    {"AVX-512 VBMI2, leaf 7 ECX bit 6", X86Kernel::avx512,
     [](ProcessorIdentification& p) { p.leaf7_ecx &= ~(1u << 6); }},
    {"opmask state, XCR0 bit 5", X86Kernel::avx512, [](ProcessorIdentification& p) { p.xcr0 &= ~(1ull << 5); }},
    {"ZMM0-15 upper halves, XCR0 bit 6", X86Kernel::avx512, [](ProcessorIdentification& p) { p.xcr0 &= ~(1ull << 6); }},
    {"ZMM16-31 state, XCR0 bit 7", X86Kernel::avx512, [](ProcessorIdentification& p) { p.xcr0 &= ~(1ull << 7); }},
};

// A signature (EAX of leaf 1) of that family.
unsigned signature_of_family(unsigned family)
{
    return family < 0xF ? family << 8 : (0xFu << 8) | ((family - 0xF) << 20);
}

// Answers cpuid as a processor of this identification would, up to leaf
// 0xD and extended leaf 0x80000008, and counts the reads of XCR0, which
// hold that XCR0's value.
class FakeProcessor {
public:
    explicit FakeProcessor(const ProcessorIdentification& processor) : processor_(processor) {}

    bool cpuid(unsigned leaf, unsigned subleaf, CpuidRegisters& registers) const
    {
        registers = {};
        switch (leaf) {
        case 0:
            registers.eax = 0xD;
            std::memcpy(&registers.ebx, processor_.vendor.data(), 4);
            std::memcpy(&registers.edx, processor_.vendor.data() + 4, 4);
            std::memcpy(&registers.ecx, processor_.vendor.data() + 8, 4);
            return true;
        case 1:
            registers.eax = signature_of_family(processor_.family);
            registers.ecx = processor_.leaf1_ecx;
            return true;
        case 7:
            if (subleaf == 0) {
                registers.ebx = processor_.leaf7_ebx;
                registers.ecx = processor_.leaf7_ecx;
            }
            return true;
        case 0x80000000:
            registers.eax = 0x80000008;
            return true;
        case 0x80000001:
            registers.ecx = processor_.leaf80000001_ecx;
            return true;
        default:
            return leaf <= 0xD || (leaf >= 0x80000000 && leaf <= 0x80000008);
        }
    }

    ProcessorIdentification identify()
    {
        return identify_processor([this](unsigned leaf, unsigned subleaf,
                                         CpuidRegisters& registers) { return cpuid(leaf, subleaf, registers); },
                                  [this] {
                                      ++xcr0_reads;
                                      return processor_.xcr0;
                                  });
    }

    int xcr0_reads = 0;

private:
    ProcessorIdentification processor_;
};

bool has_osxsave(const ProcessorIdentification& processor) { return ((processor.leaf1_ecx >> 27) & 1u) != 0; }

// Read as cpuid gives it, each real processor is itself, and XCR0 is read
// only where OSXSAVE says that xgetbv may run: elsewhere it is an invalid
// instruction.
TEST(Identification, ReadsXcr0OnlyWhereOsxsaveAllowsIt)
{
    for (const Case& c : real_processors) {
        FakeProcessor as_published(c.processor);
        EXPECT_EQ(as_published.identify(), c.processor) << c.name;
        EXPECT_EQ(as_published.xcr0_reads, has_osxsave(c.processor) ? 1 : 0) << c.name;

        ProcessorIdentification without_osxsave = c.processor;
        without_osxsave.leaf1_ecx &= ~(1u << 27);
        FakeProcessor fake(without_osxsave);
        const ProcessorIdentification read = fake.identify();
        EXPECT_EQ(fake.xcr0_reads, 0) << c.name << " without OSXSAVE";
        EXPECT_EQ(read.xcr0, 0u) << c.name << " without OSXSAVE";
        EXPECT_STREQ(name_of(newest_kernel_for(read)), "sse2") << c.name << " without OSXSAVE";
    }
}

// Each real processor that runs a vector kernel, with each bit that a
// kernel needs cleared in turn: it gets the next kernel down. The choice is
// held both on the identification as it stands, XCR0 kept where OSXSAVE is
// cleared, and as cpuid and xgetbv would give it.
TEST(RequiredBits, EachOneClearedGivesTheNextKernelDown)
{
    for (const Case& c : real_processors) {
        if (c.expected == X86Kernel::sse2)
            continue;
        for (const RequiredBit& required : required_bits) {
            ProcessorIdentification cleared = c.processor;
            required.clear(cleared);
            X86Kernel expected = c.expected;
            if (required.needed_by == X86Kernel::avx2)
                expected = X86Kernel::sse2;
            else if (c.expected == X86Kernel::avx512)
                expected = X86Kernel::avx2;
            const std::string where = std::string(c.name) + " without " + required.name;
            EXPECT_STREQ(name_of(newest_kernel_for(cleared)), name_of(expected)) << where;
            FakeProcessor fake(cleared);
            EXPECT_STREQ(name_of(newest_kernel_for(fake.identify())), name_of(expected)) << where;
        }
    }
}

// A processor runs every kernel up to the one its identification chooses,
// and none newer, so that the program never runs an instruction that it
// lacks.
TEST(KernelsThatRun, AreThoseUpToTheChosenOne)
{
    for (const Case& c : real_processors) {
        const X86Kernel chosen = newest_kernel_for(c.processor);
        EXPECT_EQ(avx2_kernel_runs_with(chosen), c.expected != X86Kernel::sse2) << c.name;
        EXPECT_EQ(avx512_kernel_runs_with(chosen), c.expected == X86Kernel::avx512) << c.name;
    }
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
    EXPECT_STREQ(jumble::kernel_name(), name_of(chosen));
}

} // namespace
