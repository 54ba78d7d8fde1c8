// The library's calls from C++, timed the way bench/python_benchmark.py
// times the same calls from Python, so that the two can be set side by side.
// Usage:
//   library_calls whole TEXT ROUNDS [letters] [kept]
//                                       jumble_text and jumble_text_into on
//                                       the whole file, and a Converter fed
//                                       it in 1 MiB pieces, seconds a call;
//                                       by bytes, or by letters, and with
//                                       the layout of words or kept
//   library_calls small TEXT CALLS      jumble_text on the file's first 100
//                                       bytes, seconds a call
//   library_calls threads TEXT ROUNDS   jumble_text on 8 texts of 16 MiB
//                                       from the file, one after another and
//                                       on 8 threads at once, seconds
// Each prints "name seconds" lines, the median of ROUNDS.
#include <jumble/jumble.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string read_text(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double seconds_of(const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median_of(std::size_t rounds, const std::function<void()>& call)
{
    std::vector<double> seconds;
    for (std::size_t round = 0; round < rounds; ++round)
        seconds.push_back(seconds_of(call));
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    return seconds[seconds.size() / 2];
}

// Keeps the results from being optimised away.
std::size_t produced = 0;

constexpr std::size_t thread_count = 8;
constexpr std::size_t thread_text = 16 << 20;

} // namespace

int main(int argc, char** argv)
{
    jumble::Options options;
    bool understood = argc >= 4;
    for (int at = 4; at < argc; ++at) {
        const std::string_view word = argv[at];
        if (word == "letters")
            options.unit = jumble::Unit::letters;
        else if (word == "kept")
            options.layout = jumble::Layout::kept;
        else
            understood = false;
    }
    if (!understood) {
        std::fprintf(stderr, "usage: library_calls whole|small|threads TEXT ROUNDS [letters] [kept]\n");
        return 2;
    }
    const std::string_view what = argv[1];
    const std::string text = read_text(argv[2]);
    const std::size_t rounds = std::strtoull(argv[3], nullptr, 10);
    if (rounds == 0) {
        std::fprintf(stderr, "library_calls: ROUNDS must be a whole number above 0, not %s\n", argv[3]);
        return 2;
    }
    if (what == "whole") {
        std::printf("jumble_text %.9f\n",
                    median_of(rounds, [&] { produced += jumble::jumble_text(text, options).size(); }));
        std::vector<char> out(jumble::jumble_text_bound(text.size()));
        std::printf("jumble_text_into %.9f\n",
                    median_of(rounds, [&] { produced += jumble::jumble_text_into(text, out, options); }));
        // A converter fed 1 MiB pieces, its output into one string that
        // keeps its memory from call to call.
        std::string pieces_out;
        pieces_out.reserve(jumble::jumble_text_bound(text.size()));
        std::printf("converter %.9f\n", median_of(rounds, [&] {
                        jumble::Converter converter(options);
                        pieces_out.clear();
                        for (std::size_t at = 0; at < text.size(); at += 1 << 20)
                            converter.feed(std::string_view(text).substr(at, 1 << 20), pieces_out);
                        converter.finish(pieces_out);
                        produced += pieces_out.size();
                    }));
    } else if (what == "small") {
        const std::string_view small = std::string_view(text).substr(0, 100);
        // Batches of 1000 calls, so that reading the clock costs nothing.
        constexpr std::size_t batch = 1000;
        std::printf("small %.12f\n", median_of(std::max<std::size_t>(rounds / batch, 1), [&] {
                                         for (std::size_t call = 0; call < batch; ++call)
                                             produced += jumble::jumble_text(small, options).size();
                                     }) / batch);
    } else if (what == "threads") {
        if (text.size() < thread_count * thread_text) {
            std::fprintf(stderr, "library_calls: the text needs %zu bytes\n", thread_count * thread_text);
            return 2;
        }
        std::vector<std::string_view> texts;
        for (std::size_t i = 0; i < thread_count; ++i)
            texts.push_back(std::string_view(text).substr(i * thread_text, thread_text));
        std::vector<std::size_t> sizes(thread_count);
        std::printf("one_thread %.9f\n", median_of(rounds, [&] {
                        for (std::size_t i = 0; i < thread_count; ++i)
                            sizes[i] = jumble::jumble_text(texts[i], options).size();
                    }));
        std::printf("threads %.9f\n", median_of(rounds, [&] {
                        std::vector<std::thread> threads;
                        for (std::size_t i = 0; i < thread_count; ++i)
                            threads.emplace_back([&, i] { sizes[i] = jumble::jumble_text(texts[i], options).size(); });
                        for (std::thread& thread : threads)
                            thread.join();
                    }));
        for (const std::size_t size : sizes)
            produced += size;
    } else {
        std::fprintf(stderr, "library_calls: no such measurement: %s\n", argv[1]);
        return 2;
    }
    return produced == 0 && !text.empty() ? 1 : 0;
}
