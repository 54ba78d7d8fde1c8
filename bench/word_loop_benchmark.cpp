// Each word kernel alone, in memory, in bytes per second, on the same three
// kinds of text that the whole-program benchmark uses.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "word_loop.hpp"

namespace {

std::string prose()
{
    std::string text;
    for (const char* name : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                             "/usr/share/common-licenses/GFDL-1.3"}) {
        std::ifstream file(name, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Not every machine has these texts: fall back to a sentence.
    if (text.empty())
        text = "Everyone is permitted to copy and distribute verbatim copies of this license document.\n";
    return text;
}

std::string short_words()
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += (i * 7919) % 3 == 0 ? "ab " : "a ";
    return text;
}

// The kernel alone, as the loop calls it on each buffer it has read: 64 MiB
// in 256 KiB pieces, taken over and over from 512 KiB of text that stays in
// the cache as the buffers do. No reading, no writing, no copying.
void run(benchmark::State& state, const WordKernel* kernel, const std::string& pattern)
{
    if (!kernel->runs_here()) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    constexpr std::size_t total = 64 << 20;
    constexpr std::size_t piece = default_buffer_size;
    constexpr std::size_t held = 2 * piece;
    std::vector<unsigned char> text(kernel_slack + held + kernel_slack);
    for (std::size_t i = 0; i < held; ++i)
        text[kernel_slack + i] = static_cast<unsigned char>(pattern[i % pattern.size()]);
    std::vector<unsigned char> out(piece + kernel_slack);
    for (auto _ : state) {
        DrawQueue draws{RandomSource()};
        for (std::size_t done = 0; done < total; done += piece) {
            std::size_t out_size = 0;
            benchmark::DoNotOptimize(kernel->convert_complete_words(text.data() + kernel_slack + done % held, piece,
                                                                    out.data(), out_size, draws));
            benchmark::DoNotOptimize(out.data());
        }
    }
    // In decimal units, as disks and the copy loop are measured.
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsIterationInvariantRate);
}

const std::string prose_text = prose();
const std::string short_word_text = short_words();
const std::string one_word_text(1 << 20, 'w');

int register_all = [] {
    for (const WordKernel* kernel : available_kernels()) {
        const std::string name = kernel->name;
        benchmark::RegisterBenchmark(("prose/" + name).c_str(), run, kernel, prose_text);
        benchmark::RegisterBenchmark(("short_words/" + name).c_str(), run, kernel, short_word_text);
        benchmark::RegisterBenchmark(("one_word/" + name).c_str(), run, kernel, one_word_text);
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
