// The word loop alone, in memory, in bytes per second: every kernel on the
// same three kinds of text the whole-program benchmark uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "word_loop.hpp"

namespace {

class RepeatingSource final : public ByteSource {
public:
    RepeatingSource(const std::string& pattern, std::size_t total) : pattern_(pattern), left_(total) {}
    ReadResult read(std::span<unsigned char> into) override
    {
        std::size_t count = 0;
        while (count < into.size() && left_ > 0) {
            const std::size_t n = std::min({into.size() - count, pattern_.size() - offset_, left_});
            std::memcpy(into.data() + count, pattern_.data() + offset_, n);
            count += n;
            left_ -= n;
            offset_ = (offset_ + n) % pattern_.size();
        }
        return {count, false};
    }

private:
    const std::string& pattern_;
    std::size_t left_;
    std::size_t offset_ = 0;
};

class DiscardingSink final : public ByteSink {
public:
    bool write(std::span<const unsigned char> bytes) override
    {
        benchmark::DoNotOptimize(bytes.data());
        return true;
    }
    bool close() override { return true; }
};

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

void run(benchmark::State& state, const WordKernel* kernel, const std::string& pattern)
{
    constexpr std::size_t total = 64 << 20;
    for (auto _ : state) {
        RepeatingSource source(pattern, total);
        DiscardingSink sink;
        RandomSource random;
        benchmark::DoNotOptimize(convert_words(source, sink, random, *kernel));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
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
