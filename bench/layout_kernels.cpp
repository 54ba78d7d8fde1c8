// jumble_text_into's conversion of a whole text in memory, through a word
// kernel chosen by name, so that the layouts can be set side by side on
// every kernel this processor runs, not only the one the library picks.
// Usage: layout_kernels TEXT ROUNDS KERNEL bytes|letters words|kept
// (KERNEL "default" for the one the library picks). Prints the median
// seconds of ROUNDS conversions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "jumble/jumble.hpp"
#include "kernels/dispatch.hpp"
#include "word_loop.hpp"

using namespace jumble;

namespace {

std::string read_text(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const WordKernel* kernel_named(std::string_view name)
{
    if (name == "default")
        return &default_kernel();
    for (const WordKernel* kernel : available_kernels())
        if (name == kernel->name && kernel->runs_here())
            return kernel;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const WordKernel* const kernel = argc == 6 ? kernel_named(argv[3]) : nullptr;
    const std::string_view unit = argc == 6 ? argv[4] : "", layout = argc == 6 ? argv[5] : "";
    const std::size_t rounds = argc == 6 ? std::strtoull(argv[2], nullptr, 10) : 0;
    if (kernel == nullptr || (unit != "bytes" && unit != "letters") || (layout != "words" && layout != "kept") ||
        rounds == 0) {
        std::fprintf(stderr, "usage: layout_kernels TEXT ROUNDS KERNEL bytes|letters words|kept\n"
                             "  (KERNEL one that this processor runs, or default)\n");
        return 2;
    }
    const std::string text = read_text(argv[1]);
    const std::span<const unsigned char> bytes{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    std::vector<unsigned char> out(jumble_text_bound(text.size()));
    std::vector<double> seconds;
    std::size_t produced = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        WordStream stream{RandomSource(1), unit == "letters" ? Unit::letters : Unit::bytes, *kernel,
                          default_buffer_size, layout == "kept" ? Layout::kept : Layout::words};
        produced += stream.convert_piece(bytes, true, out);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    std::printf("%.9f\n", seconds[seconds.size() / 2]);
    return produced == 0 && !text.empty() ? 1 : 0;
}
