// Each word kernel alone, in memory, on the same three kinds of text that
// the whole-program benchmark uses: the kernel as the loop calls it on each
// buffer it has read, 64 MiB in 256 KiB pieces taken over and over from
// 512 KiB of text that stays in the cache as the buffers do. No reading, no
// writing, no copying. Prints decimal GB/s, the median of seven runs, the
// kernels taking turns; given a file name, also writes the figures there as
// tab-separated values for the charts, NaN for a kernel this processor
// cannot run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "draw_queue.hpp"
#include "jumble/jumble.hpp"
#include "word_loop.hpp"

using namespace jumble;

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

constexpr std::size_t total = 64 << 20;
constexpr std::size_t piece = default_buffer_size;
constexpr std::size_t held = 2 * piece;

// Seconds for one pass of `total` bytes; the output size, so that nothing
// is optimised away.
double time_once(const WordKernel& kernel, const unsigned char* text, std::vector<unsigned char>& out,
                 std::size_t& produced)
{
    const auto start = std::chrono::steady_clock::now();
    DrawQueue draws{RandomSource()};
    for (std::size_t done = 0; done < total; done += piece) {
        std::size_t out_size = 0;
        kernel.convert_complete_words(text + done % held, piece, out.data(), out_size, draws);
        produced += out_size;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `total` bytes of `text` through jumble_text, a call for each
// copy of the text.
double time_one_shot(const std::string& text, std::size_t& produced)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t done = 0; done < total; done += text.size())
        produced += jumble::jumble_text(text).size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same through one Converter fed the text in pieces of `piece` bytes, its
// output taken after each.
double time_converter(const std::string& text, std::size_t& produced)
{
    const auto start = std::chrono::steady_clock::now();
    jumble::Converter converter;
    std::string out;
    for (std::size_t done = 0; done < total; done += piece) {
        out.clear();
        converter.feed(std::string_view(text).substr(done % text.size(), piece), out);
        produced += out.size();
    }
    converter.finish(out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_rate(std::vector<double>& seconds)
{
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    return static_cast<double>(total) / seconds[seconds.size() / 2] / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const struct {
        const char* name;
        std::string pattern;
    } texts[] = {
        {"English prose", prose()}, {"1-2 letter words", short_words()}, {"one word", std::string(1 << 20, 'w')}};
    std::vector<const WordKernel*> kernels;
    for (const WordKernel* kernel : available_kernels())
        kernels.push_back(kernel);

    std::printf("each word kernel alone in memory, GB/s, median of 7 runs\n\n| text |");
    for (const WordKernel* kernel : kernels)
        std::printf(" %s |", kernel->name);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < kernels.size(); ++i)
        std::printf("---|");
    std::printf("\n");

    std::size_t produced = 0;
    std::vector<unsigned char> out(piece + kernel_slack);
    // GB/s of each kernel on each text, NaN where the kernel cannot run.
    std::vector<std::vector<double>> rates;
    for (const auto& text : texts) {
        std::vector<unsigned char> held_text(kernel_slack + held + kernel_slack);
        for (std::size_t i = 0; i < held; ++i)
            held_text[kernel_slack + i] = static_cast<unsigned char>(text.pattern[i % text.pattern.size()]);
        std::vector<std::vector<double>> seconds(kernels.size());
        for (int round = 0; round < 7; ++round)
            for (std::size_t k = 0; k < kernels.size(); ++k)
                if (kernels[k]->runs_here())
                    seconds[k].push_back(time_once(*kernels[k], held_text.data() + kernel_slack, out, produced));
        std::vector<double>& text_rates = rates.emplace_back();
        std::printf("| %s |", text.name);
        for (std::vector<double>& times : seconds) {
            if (times.empty()) {
                text_rates.push_back(std::nan(""));
                std::printf(" not on this processor |");
                continue;
            }
            std::nth_element(times.begin(), times.begin() + 3, times.end());
            text_rates.push_back(static_cast<double>(total) / times[3] / 1e9);
            std::printf(" %.2f |", text_rates.back());
        }
        std::printf("\n");
    }

    // The library's calls on the same texts, against the kernel they run.
    const WordKernel& kernel = default_kernel();
    std::printf("\nthe library's calls in memory, GB/s, median of 7 runs, against the %s kernel alone\n\n",
                kernel.name);
    std::printf(
        "| text | jumble_text | Converter | %s | jumble_text / %s | Converter / %s |\n|---|---|---|---|---|---|\n",
        kernel.name, kernel.name, kernel.name);
    for (const auto& text : texts) {
        std::string held_text(held, '\0');
        for (std::size_t i = 0; i < held; ++i)
            held_text[i] = text.pattern[i % text.pattern.size()];
        std::vector<unsigned char> padded(kernel_slack + held + kernel_slack);
        std::copy(held_text.begin(), held_text.end(), padded.begin() + kernel_slack);
        std::vector<double> one_shot, streamed, alone;
        for (int round = 0; round < 7; ++round) {
            one_shot.push_back(time_one_shot(held_text, produced));
            streamed.push_back(time_converter(held_text, produced));
            alone.push_back(time_once(kernel, padded.data() + kernel_slack, out, produced));
        }
        const double one_shot_rate = median_rate(one_shot), streamed_rate = median_rate(streamed),
                     alone_rate = median_rate(alone);
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", text.name, one_shot_rate, streamed_rate, alone_rate,
                    one_shot_rate / alone_rate, streamed_rate / alone_rate);
    }
    // Summed only so that no conversion can be left out as unused.
    std::printf("\n(%zu bytes of output made in memory in all, none written to a file)\n", produced);

    if (argc > 1) {
        std::ofstream figures(argv[1]);
        figures << "text";
        for (const WordKernel* kernel : kernels)
            figures << '\t' << kernel->name;
        figures << '\n';
        for (std::size_t t = 0; t < std::size(texts); ++t) {
            figures << texts[t].name;
            for (const double rate : rates[t])
                figures << '\t' << rate;
            figures << '\n';
        }
        if (!figures.flush()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return 0;
}
