#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/kernels_under_test.hpp"
#include "word_loop.hpp"

// Hands out a text in pieces of at most `piece` bytes; fails once
// `fail_after` bytes have gone out.
class MemorySource final : public jumble::ByteSource {
public:
    explicit MemorySource(std::string text, std::size_t piece = std::numeric_limits<std::size_t>::max(),
                          std::size_t fail_after = std::numeric_limits<std::size_t>::max())
            : text_(std::move(text)), piece_(piece), fail_after_(fail_after)
    {
    }

    jumble::ReadResult read(std::span<unsigned char> into) override
    {
        if (position_ >= fail_after_)
            return {0, true};
        const std::size_t count = std::min({into.size(), piece_, text_.size() - position_, fail_after_ - position_});
        std::memcpy(into.data(), text_.data() + position_, count);
        position_ += count;
        return {count, false};
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t fail_after_;
    std::size_t position_ = 0;
};

// Collects what is written; write number `fail_at_write` (from 0) and every
// later one fail, and so does close when `fail_at_close` is set.
class MemorySink final : public jumble::ByteSink {
public:
    explicit MemorySink(std::size_t fail_at_write = std::numeric_limits<std::size_t>::max(), bool fail_at_close = false)
            : fail_at_write_(fail_at_write), fail_at_close_(fail_at_close)
    {
    }

    bool write(std::span<const unsigned char> bytes) override
    {
        if (writes_++ >= fail_at_write_)
            return false;
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    bool close() override
    {
        ++closes;
        return !fail_at_close_;
    }

    std::string text;
    int closes = 0;

private:
    std::size_t fail_at_write_;
    bool fail_at_close_;
    std::size_t writes_ = 0;
};

struct Converted {
    std::string text;
    jumble::ConversionResult result;
    int closes;
};

// The kernels under test that this processor runs.
inline std::vector<const jumble::WordKernel*> runnable_kernels()
{
    std::vector<const jumble::WordKernel*> runnable;
    for (const jumble::WordKernel* kernel : kernels_under_test())
        if (kernel->runs_here())
            runnable.push_back(kernel);
    return runnable;
}

// Why a test of `kernel` is skipped on this processor.
inline std::string lacks_instructions(const jumble::WordKernel& kernel)
{
    return std::string("this processor lacks the instructions of the ") + kernel.name + " kernel";
}

// Runs the word loop from `source` to `sink` with a generator in its
// starting state, or started from `seed`.
inline Converted convert_in_memory(const jumble::WordKernel& kernel, MemorySource& source, MemorySink& sink,
                                   std::size_t buffer_size, jumble::Unit unit = jumble::Unit::bytes,
                                   std::uint32_t seed = 1, jumble::Layout layout = jumble::Layout::words)
{
    const jumble::ConversionResult result =
        jumble::convert_words(source, sink, jumble::RandomSource(seed), unit, kernel, buffer_size, layout);
    return {sink.text, result, sink.closes};
}
