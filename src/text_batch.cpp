// The library's conversion of many texts, on its helper threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "jumble/jumble.hpp"
#include "workers.hpp"

namespace jumble {

namespace {

// About the text that a core converts in the time a thread takes to start.
constexpr std::size_t text_a_helper = 64 * 1024;

// A thread takes consecutive texts of about this much at a time, up to
// most_texts_a_claim, and converts them into one room: taking short texts
// one by one, each into a string of its own, the threads spent more time
// passing the count of texts taken between them, and the caller freeing
// the strings, than converting.
constexpr std::size_t text_a_claim = 16 * 1024;
constexpr std::size_t most_texts_a_claim = 64;

// The claims converted ahead of the texts that the caller has taken, at
// most: the helpers wait for the caller beyond them, so that the rooms are
// reused and the memory stays bounded. A helper that waits goes on once the
// caller has taken half of them, so that it is woken once for many claims;
// the caller looks for waiting helpers every claims_a_look claims, so that
// a helper is woken at most that many claims late, with the rest of the
// half still ahead of the caller. (Looking every claims_a_wake claims, a
// helper could be woken only once the caller had caught up with it, which
// then converted a tenth of the claims itself.)
constexpr std::size_t claims_ahead = 1024;
constexpr std::size_t claims_a_wake = claims_ahead / 2;
constexpr std::size_t claims_a_look = claims_a_wake / 8;

// The claims that the caller converts, at most, while it waits for the
// text that a helper has, and how long it then waits before it converts the
// rest of that claim itself, up to most_rescued bytes of texts: about twice
// the time a helper takes for a claim.
constexpr std::size_t claims_before_rescue = 2;
constexpr std::chrono::microseconds rescue_after{100};
constexpr std::size_t most_rescued = 2 * text_a_claim + jumble_text_bound(0);

// What the conversion of a text threw, kept until the caller reaches that
// text. A std::bad_alloc is kept as a flag and thrown anew on the calling
// thread: where memory runs out, every claim ahead may fail, and each
// exception object kept would hold a place in the C++ library's small
// store for exceptions that malloc has no room for, which, once full, ends
// the process.
class Failure {
public:
    // Records the exception being handled, that of text `index`.
    void record(std::size_t index) noexcept
    {
        index_ = index;
        try {
            throw;
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            other_ = nullptr;
        } catch (...) {
            out_of_memory_ = false;
            other_ = std::current_exception();
        }
    }

    void clear() noexcept
    {
        index_ = SIZE_MAX;
        other_ = nullptr;
    }

    bool of(std::size_t index) const noexcept { return index == index_; }

    [[noreturn]] void rethrow() const
    {
        if (out_of_memory_)
            throw std::bad_alloc();
        std::rethrow_exception(other_);
    }

private:
    std::size_t index_ = SIZE_MAX;
    bool out_of_memory_ = false;
    std::exception_ptr other_;
};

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

std::size_t size_of(std::span<const std::string_view> texts)
{
    std::size_t size = 0;
    for (const std::string_view text : texts)
        size += text.size();
    return size;
}

unsigned helpers_for(std::size_t texts, std::size_t size)
{
    const std::size_t worth = std::min(size / text_a_helper, texts - std::min<std::size_t>(texts, 1));
    return helpers_for_cores(static_cast<unsigned>(std::min<std::size_t>(worth, 1024)));
}

// The outputs of a batch, converted by whichever thread takes each claim
// first, and taken in order by the calling thread. What the batch keeps of
// each claim stays in its room, which the claims after it use again, so
// that the memory of a batch does not grow with its count of texts.
class Batch {
public:
    Batch(std::span<const std::string_view> texts, std::size_t size, const TextOptions& options)
            : texts_(texts), options_(options), texts_a_claim_(texts_a_claim_for(texts.size(), size)),
              rooms_(std::min(claims_ahead, (texts.size() + texts_a_claim_ - 1) / texts_a_claim_))
    {
    }

    // Converts texts until none is left or the batch stops.
    void convert_all()
    {
        while (!stopping_.load(std::memory_order_relaxed) && convert_next(false)) {
        }
    }

    // Gives out each output in order; the calling thread converts while
    // the next is not ready.
    void take_all(const std::function<void(std::size_t, std::string_view)>& take)
    {
        try {
            for (std::size_t first = 0, claim = 0; first < texts_.size(); first += texts_a_claim_, ++claim) {
                const Room& room = rooms_[claim % rooms_.size()];
                const std::size_t end = std::min(texts_.size(), first + texts_a_claim_);
                // The texts from here on converted by the caller itself.
                std::size_t rescued_from = end;
                for (std::size_t index = first; index < end; ++index) {
                    if (index < rescued_from && wait_or_rescue(room, index, end))
                        rescued_from = index;
                    if (index >= rescued_from) {
                        if (rescue_.failure.of(index))
                            rescue_.failure.rethrow();
                        const std::size_t start = index == rescued_from ? 0 : rescue_.ends[index - rescued_from - 1];
                        take(index, {rescue_.bytes.get() + start, rescue_.ends[index - rescued_from] - start});
                        continue;
                    }
                    if (room.failure.of(index))
                        room.failure.rethrow();
                    const std::size_t start = index == first ? 0 : room.ends[index - first - 1];
                    take(index, {room.bytes.get() + start, room.ends[index - first] - start});
                }
                passed_ = claim + 1;
                release_claims();
            }
        } catch (...) {
            stop();
            throw;
        }
        // A helper may still wait for the room of a claim that the caller
        // rescued.
        stop();
    }

private:
    // The outputs of a claim, one after another, and what the calling
    // thread needs to take them.
    struct Room {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        // Where each output ends.
        std::size_t ends[most_texts_a_claim];
        // Past the last text converted into it, counted among all texts:
        // those of the claim before are all below the first of this one.
        std::atomic<std::size_t> converted{0};
        // The text whose conversion failed, and what it threw.
        Failure failure;
    };

    static std::size_t texts_a_claim_for(std::size_t texts, std::size_t size)
    {
        const std::size_t average = size / std::max<std::size_t>(texts, 1);
        return std::clamp<std::size_t>(text_a_claim / std::max<std::size_t>(average, 1), 1, most_texts_a_claim);
    }

    // Converts the texts of the next claim not taken into its room, each
    // output after the one before: an output is at most one byte longer
    // than its text, and the conversion needs scratch room after it only
    // once. False when none is left, or for the caller, none that it may
    // take: one beyond the claims ahead would wait for itself.
    bool convert_next(bool by_caller)
    {
        std::size_t claim = next_.load();
        if (by_caller) {
            do {
                if (claim >= released_.load() + claims_ahead)
                    return false;
            } while (!next_.compare_exchange_weak(claim, claim + 1));
        } else {
            claim = next_.fetch_add(1);
        }
        const std::size_t first = claim * texts_a_claim_;
        if (first >= texts_.size())
            return false;
        if (claim >= released_.load() + claims_ahead) {
            std::unique_lock lock(mutex_);
            ++helpers_waiting_;
            room_free_.wait(lock, [&] { return stopping_ || claim < released_.load() + claims_a_wake; });
            --helpers_waiting_;
            if (stopping_)
                return false;
        }
        const std::size_t end = std::min(texts_.size(), first + texts_a_claim_);
        std::size_t room_size = jumble_text_bound(0);
        for (std::size_t index = first; index < end; ++index)
            room_size += texts_[index].size() + 1;
        Room& room = rooms_[claim % rooms_.size()];
        room.failure.clear();
        if (room.size < room_size) {
            room.bytes.reset();
            room.size = 0;
            try {
                // Unfilled, as make_unique_for_overwrite gives it, which the libc++
                // of emscripten lacks.
                room.bytes = std::unique_ptr<char[]>(new char[room_size]);
                room.size = room_size;
            } catch (...) {
                fail(room, first, end);
                return true;
            }
        }
        std::size_t at = 0;
        for (std::size_t index = first; index < end; ++index) {
            try {
                const std::size_t bound = jumble_text_bound(texts_[index].size());
                at += jumble_text_into(texts_[index], {room.bytes.get() + at, bound}, options_[index]);
                room.ends[index - first] = at;
            } catch (...) {
                // The caller takes no output after this one.
                fail(room, index, end);
                return true;
            }
            // Seen by the caller when it looks; one that waits is woken at
            // the end of the claim. Without the full barrier that waking
            // needs, which waited for the output's stores to reach the
            // cache and took a third of a helper's time.
            if (index + 1 < end)
                room.converted.store(index + 1, std::memory_order_release);
        }
        converted(room, end);
        return true;
    }

    void fail(Room& room, std::size_t index, std::size_t end)
    {
        room.failure.record(index);
        converted(room, end);
    }

    void converted(Room& room, std::size_t past)
    {
        room.converted.store(past);
        // The calling thread sets caller_waiting_ before it looks at the
        // room it waits for: one of the two sees the other.
        if (caller_waiting_.load()) {
            const std::lock_guard lock(mutex_);
            text_converted_.notify_all();
        }
    }

    void stop()
    {
        stopping_ = true;
        const std::lock_guard lock(mutex_);
        room_free_.notify_all();
    }

    // The caller's: until text `index` of `room` is converted, converts the
    // next claims meanwhile, a few, then waits. Where that text's helper has
    // not gone on for a while, as when the system has stopped it, converts
    // the rest of the claim itself, into a room of its own, and returns
    // true: the outputs after it are ready, and the caller would otherwise
    // convert many claims, or wait, in place of taking them.
    bool wait_or_rescue(const Room& room, std::size_t index, std::size_t end)
    {
        for (std::size_t meanwhile = 0; room.converted.load() <= index; ++meanwhile) {
            // The helper of a claim rescued before may have finished it
            // meanwhile: its room and those after it are free, and a helper
            // waiting for one of them may hold this text.
            release_claims();
            if (meanwhile < claims_before_rescue && convert_next(true))
                continue;
            if (wait_for(room, index, rescue_after))
                return false;
            if (rescue(index, end))
                return true;
        }
        return false;
    }

    // Converts texts index to end - 1 into the caller's own room, when they
    // are short: a long text is left to the helper that has it.
    bool rescue(std::size_t index, std::size_t end)
    {
        std::size_t room_size = jumble_text_bound(0);
        for (std::size_t text = index; text < end; ++text)
            room_size += texts_[text].size() + 1;
        if (room_size > most_rescued)
            return false;
        if (!rescue_.bytes) {
            try {
                rescue_.bytes = std::unique_ptr<char[]>(new char[most_rescued]);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        rescue_.failure.clear();
        std::size_t at = 0;
        for (std::size_t text = index; text < end; ++text) {
            try {
                const std::size_t bound = jumble_text_bound(texts_[text].size());
                at += jumble_text_into(texts_[text], {rescue_.bytes.get() + at, bound}, options_[text]);
                rescue_.ends[text - index] = at;
            } catch (...) {
                rescue_.failure.record(text);
                break;
            }
        }
        return true;
    }

    // The caller's: the claims whose outputs it has taken may be converted
    // again, into the same rooms, in order, each once its room is no longer
    // written: a claim whose texts the caller rescued may still be
    // converted into its room by the helper that has it.
    void release_claims()
    {
        for (std::size_t claim = released_.load(); claim < passed_; ++claim) {
            const std::size_t end = std::min(texts_.size(), (claim + 1) * texts_a_claim_);
            if (rooms_[claim % rooms_.size()].converted.load() < end)
                return;
            release_claim();
        }
    }

    void release_claim()
    {
        const std::size_t released = released_.fetch_add(1) + 1;
        // A helper counts itself waiting before it looks at released_: one
        // of the two sees the other.
        if (released % claims_a_look == 0 && helpers_waiting_.load() > 0) {
            const std::lock_guard lock(mutex_);
            room_free_.notify_all();
        }
    }

    // Whether text `index` of `room` was converted within `most`.
    bool wait_for(const Room& room, std::size_t index, std::chrono::microseconds most)
    {
        if (room.converted.load() > index)
            return true;
        std::unique_lock lock(mutex_);
        caller_waiting_ = true;
        const bool converted = text_converted_.wait_for(lock, most, [&] { return room.converted.load() > index; });
        caller_waiting_ = false;
        return converted;
    }

    std::span<const std::string_view> texts_;
    const TextOptions& options_;
    const std::size_t texts_a_claim_;
    // Claim c converted in room c % rooms_.size().
    std::vector<Room> rooms_;
    // The texts of a claim that the caller converted itself.
    struct Rescue {
        std::unique_ptr<char[]> bytes;
        std::size_t ends[most_texts_a_claim];
        Failure failure;
    } rescue_;
    // Claims whose outputs the caller has all taken.
    std::size_t passed_ = 0;
    // Claims taken to convert, and those whose outputs the caller has all
    // taken.
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> released_{0};
    std::atomic<unsigned> helpers_waiting_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> caller_waiting_{false};
    std::mutex mutex_;
    std::condition_variable text_converted_;
    std::condition_variable room_free_;
};

} // namespace

std::vector<std::string> jumble_texts(std::span<const std::string_view> texts, const Options& options,
                                      std::span<const std::uint32_t> seeds)
{
    const TextOptions text_options(texts.size(), options, seeds);
    std::vector<std::string> outputs(texts.size());
    Workers workers(helpers_for(texts.size(), size_of(texts)));
    workers.for_each(texts.size(),
                     [&](std::size_t index) { outputs[index] = jumble_text(texts[index], text_options[index]); });
    return outputs;
}

void jumble_texts(std::span<const std::string_view> texts, const Options& options, std::span<const std::uint32_t> seeds,
                  const std::function<void(std::size_t, std::string_view)>& take)
{
    const TextOptions text_options(texts.size(), options, seeds);
    const std::size_t size = size_of(texts);
    Batch batch(texts, size, text_options);
    // Declared after the batch, so that its helpers stop before it goes.
    const unsigned helpers = helpers_for(texts.size(), size);
    Workers workers(helpers);
    for (unsigned helper = 0; helper < helpers; ++helper)
        if (!workers.post([&batch] { batch.convert_all(); }))
            break;
    batch.take_all(take);
}

} // namespace jumble
