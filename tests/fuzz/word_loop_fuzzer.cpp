// Holds every word kernel that this processor runs against the whole-text
// model on arbitrary bytes.
// The first byte chooses the buffer size: below 128, 1 to 128 bytes; from
// 128 on, 128 to 16384 bytes in steps of 128, ranges that hold the largest
// groups of windows. The second chooses the largest piece a read hands out
// (0: no limit); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/memory_streams.hpp"
#include "support/text_model.hpp"
#include "word_loop.hpp"

using namespace jumble;

namespace {

const std::vector<const WordKernel*>& kernels_held()
{
    static const std::vector<const WordKernel*> runnable = runnable_kernels();
    return runnable;
}

} // namespace

// Says which kernels a run holds against the model, and which it cannot.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::fprintf(stderr, "holding these word kernels against the model:");
    for (const WordKernel* kernel : kernels_held())
        std::fprintf(stderr, " %s", kernel->name);
    std::fprintf(stderr, "\n");
    for (const WordKernel* kernel : available_kernels())
        if (!kernel->runs_here())
            std::fprintf(stderr, "%s: not fuzzed\n", lacks_instructions(*kernel).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t buffer_size = data[0] < 128 ? std::size_t{data[0]} + 1 : (std::size_t{data[0]} - 127) * 128;
    const std::size_t piece = data[1] == 0 ? std::numeric_limits<std::size_t>::max() : data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string expected = jumble_text_model(text);
    for (const WordKernel* kernel : kernels_held()) {
        MemorySource source(text, piece);
        MemorySink sink;
        const Converted got = convert_in_memory(*kernel, source, sink, buffer_size);
        if (got.text != expected || got.result.read_failed || got.result.write_failed || got.closes != 1) {
            std::fprintf(stderr, "the %s kernel differs from the model (buffer %zu, piece %zu)\n", kernel->name,
                         buffer_size, piece);
            std::abort();
        }
    }
    return 0;
}
