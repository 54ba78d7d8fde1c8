// Holds every word kernel that this processor runs against the whole-text
// model on arbitrary bytes; by letters, against the one-shot conversion,
// and each word against the same word of the text, whose bytes it only
// reorders.
// The first byte chooses the buffer size: below 128, 1 to 128 bytes; from
// 128 on, 128 to 16384 bytes in steps of 128, ranges that hold the largest
// groups of windows. The second chooses the largest piece a read hands out
// (0: no limit); the rest is the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "jumble/jumble.hpp"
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

// Whether `converted` holds the words of `text` (less a byte order mark
// that opens it) in order, each with the same bytes, followed by a space.
bool holds_the_words_reordered(std::string text, const std::string& converted)
{
    text = text.substr(0, text.find('\x1A'));
    std::string start;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = text.substr(0, 3), text.erase(0, 3);
    std::string words = words_model(text);
    if (converted.compare(0, start.size(), start) != 0 || converted.size() - start.size() != words.size())
        return false;
    std::string got = converted.substr(start.size());
    for (std::size_t from = 0; from < words.size();) {
        const std::size_t end = words.find(' ', from);
        if (got[end] != ' ')
            return false;
        std::sort(words.begin() + static_cast<std::ptrdiff_t>(from), words.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(got.begin() + static_cast<std::ptrdiff_t>(from), got.begin() + static_cast<std::ptrdiff_t>(end));
        from = end + 1;
    }
    return got == words;
}

// Whether `kept`, by letters with the layout kept, holds the separators of
// `text` where they were and, between them, the words of `words` (the
// output of Layout::words) in order; a byte order mark that opens the
// text comes first in both.
bool same_words_kept(std::string text, const std::string& words, const std::string& kept)
{
    text = text.substr(0, text.find('\x1A'));
    if (kept.size() != text.size())
        return false;
    std::string rebuilt;
    std::size_t next_word = 0;
    std::size_t at = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        rebuilt = text.substr(0, 3), at = next_word = 3;
    while (at < text.size()) {
        if (model::separates(text[at])) {
            rebuilt += text[at++];
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !model::separates(text[end]))
            ++end;
        const std::size_t space = words.find(' ', next_word);
        if (space == std::string::npos)
            return false;
        rebuilt += words.substr(next_word, space - next_word);
        next_word = space + 1;
        at = end;
    }
    return rebuilt == kept && next_word == words.size();
}

} // namespace

// Says which kernels a run holds against the model, and which it cannot.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::fprintf(stderr, "holding these word kernels against the model:");
    for (const WordKernel* kernel : kernels_held())
        std::fprintf(stderr, " %s", kernel->name);
    std::fprintf(stderr, "\n");
    const auto emulated = [](const WordKernel& kernel) {
        const std::string name = std::string(kernel.name) + "_emulated";
        return std::any_of(kernels_held().begin(), kernels_held().end(),
                           [&](const WordKernel* held) { return held->name == name; });
    };
    for (const WordKernel* kernel : available_kernels())
        if (!kernel->runs_here())
            std::fprintf(stderr, "%s: %s\n", lacks_instructions(*kernel).c_str(),
                         emulated(*kernel) ? "its code is fuzzed through its emulation" : "not fuzzed");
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
    const std::string kept = jumble_text_kept_model(text);
    for (const WordKernel* kernel : kernels_held()) {
        MemorySource source(text, piece);
        MemorySink sink;
        if (convert_in_memory(*kernel, source, sink, buffer_size, Unit::bytes, 1, Layout::kept).text != kept) {
            std::fprintf(stderr, "with the layout kept, the %s kernel differs from the model (buffer %zu, piece %zu)\n",
                         kernel->name, buffer_size, piece);
            std::abort();
        }
    }
    const std::string by_letters = jumble::jumble_text(text, {jumble::Unit::letters});
    if (!holds_the_words_reordered(text, by_letters)) {
        std::fprintf(stderr, "by letters, the words are not the text's own\n");
        std::abort();
    }
    for (const WordKernel* kernel : kernels_held()) {
        MemorySource source(text, piece);
        MemorySink sink;
        if (convert_in_memory(*kernel, source, sink, buffer_size, Unit::letters).text != by_letters) {
            std::fprintf(stderr, "by letters, the %s kernel differs from the one-shot call (buffer %zu, piece %zu)\n",
                         kernel->name, buffer_size, piece);
            std::abort();
        }
        MemorySource kept_source(text, piece);
        MemorySink kept_sink;
        if (!same_words_kept(
                text, by_letters,
                convert_in_memory(*kernel, kept_source, kept_sink, buffer_size, Unit::letters, 1, Layout::kept).text)) {
            std::fprintf(stderr,
                         "by letters with the layout kept, the %s kernel's words or separators differ (buffer "
                         "%zu, piece %zu)\n",
                         kernel->name, buffer_size, piece);
            std::abort();
        }
    }
    return 0;
}
