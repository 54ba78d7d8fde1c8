// Holds every word kernel that this processor runs against the whole-text
// model on arbitrary bytes.
// The first byte chooses the buffer size (1 to 256), the second the largest
// piece a read hands out (0: no limit); the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/memory_streams.hpp"
#include "support/text_model.hpp"
#include "word_loop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t buffer_size = std::size_t{data[0]} + 1;
    const std::size_t piece = data[1] == 0 ? std::numeric_limits<std::size_t>::max() : data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string expected = jumble_text_model(text);
    static const std::vector<const WordKernel*> runnable = runnable_kernels();
    for (const WordKernel* kernel : runnable) {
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
