// The library's conversion of many texts, on its helper threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "jumble/jumble.hpp"
#include "workers.hpp"

namespace jumble {

namespace {

// About the text that a core converts in the time a thread takes to start.
constexpr std::size_t text_a_helper = 64 * 1024;

// The options of each text: one seed for all, or one each.
class TextOptions {
public:
    TextOptions(std::size_t texts, const Options& options, std::span<const std::uint32_t> seeds)
            : options_(options), seeds_(seeds)
    {
        if (!seeds.empty() && seeds.size() != texts)
            throw std::invalid_argument("jumble::jumble_texts: the seeds are neither none nor one a text");
    }

    Options operator[](std::size_t index) const
    {
        Options options = options_;
        if (!seeds_.empty())
            options.seed = seeds_[index];
        return options;
    }

private:
    Options options_;
    std::span<const std::uint32_t> seeds_;
};

unsigned helpers_for(std::span<const std::string_view> texts)
{
    std::size_t size = 0;
    for (const std::string_view text : texts)
        size += text.size();
    const std::size_t worth = std::min(size / text_a_helper, texts.size() - std::min<std::size_t>(texts.size(), 1));
    return helpers_for_cores(static_cast<unsigned>(std::min<std::size_t>(worth, 1024)));
}

// The outputs of a batch, converted by whichever thread takes each text
// first, and taken in order by the calling thread.
class Batch {
public:
    Batch(std::span<const std::string_view> texts, const TextOptions& options)
            : texts_(texts), options_(options), outputs_(texts.size()),
              converted_(std::make_unique<std::atomic<bool>[]>(texts.size())), failures_(texts.size())
    {
    }

    // Converts texts until none is left or the batch stops.
    void convert_all()
    {
        while (!stopping_.load(std::memory_order_relaxed) && convert_next()) {
        }
    }

    // Gives out each output in order; the calling thread converts while
    // the next is not ready.
    void take_all(const std::function<void(std::size_t, std::string_view)>& take)
    {
        try {
            for (std::size_t index = 0; index < texts_.size(); ++index) {
                while (!converted_[index].load() && convert_next()) {
                }
                wait_for(index);
                if (failures_[index])
                    std::rethrow_exception(failures_[index]);
                take(index, outputs_[index]);
                outputs_[index] = std::string();
            }
        } catch (...) {
            stopping_ = true;
            throw;
        }
    }

private:
    bool convert_next()
    {
        const std::size_t index = next_.fetch_add(1);
        if (index >= texts_.size())
            return false;
        try {
            outputs_[index] = jumble_text(texts_[index], options_[index]);
        } catch (...) {
            failures_[index] = std::current_exception();
        }
        converted_[index].store(true);
        // The calling thread sets caller_waiting_ before it looks at the
        // text it waits for: one of the two sees the other.
        if (caller_waiting_.load()) {
            const std::lock_guard lock(mutex_);
            text_converted_.notify_all();
        }
        return true;
    }

    void wait_for(std::size_t index)
    {
        if (converted_[index].load())
            return;
        std::unique_lock lock(mutex_);
        caller_waiting_ = true;
        text_converted_.wait(lock, [&] { return converted_[index].load(); });
        caller_waiting_ = false;
    }

    std::span<const std::string_view> texts_;
    const TextOptions& options_;
    std::vector<std::string> outputs_;
    std::unique_ptr<std::atomic<bool>[]> converted_;
    std::vector<std::exception_ptr> failures_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> caller_waiting_{false};
    std::mutex mutex_;
    std::condition_variable text_converted_;
};

} // namespace

std::vector<std::string> jumble_texts(std::span<const std::string_view> texts, const Options& options,
                                      std::span<const std::uint32_t> seeds)
{
    const TextOptions text_options(texts.size(), options, seeds);
    std::vector<std::string> outputs(texts.size());
    Workers workers(helpers_for(texts));
    workers.for_each(texts.size(),
                     [&](std::size_t index) { outputs[index] = jumble_text(texts[index], text_options[index]); });
    return outputs;
}

void jumble_texts(std::span<const std::string_view> texts, const Options& options, std::span<const std::uint32_t> seeds,
                  const std::function<void(std::size_t, std::string_view)>& take)
{
    const TextOptions text_options(texts.size(), options, seeds);
    Batch batch(texts, text_options);
    // Declared after the batch, so that its helpers stop before it goes.
    const unsigned helpers = helpers_for(texts);
    Workers workers(helpers);
    for (unsigned helper = 0; helper < helpers; ++helper)
        if (!workers.post([&batch] { batch.convert_all(); }))
            break;
    batch.take_all(take);
}

} // namespace jumble
