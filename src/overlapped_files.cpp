#include "overlapped_files.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <span>

#include "file_calls.hpp"
#include "jumble_word.hpp"
#include "page_bytes.hpp"
#include "word_loop.hpp"
#include "workers.hpp"

namespace jumble {

namespace {

constexpr std::size_t block = default_buffer_size;

// Lets the other thread of a spinning pair have the core's resources.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until ready(), holding `lock` when it looks, first for a while
// without sleeping: the answers that the calling thread and the helpers
// wait for come within microseconds, and waking a thread that sleeps takes
// tens of them, which once a block or a chunk would slow the reads and
// the writes that go in turn.
template <class Ready>
void await(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready)
{
    constexpr int rounds = 50, relaxations = 100; // about 100 microseconds
    for (int round = 0; round < rounds; ++round) {
        if (ready())
            return;
        lock.unlock();
        for (int i = 0; i < relaxations; ++i)
            relax();
        lock.lock();
    }
    changed.wait(lock, ready);
}

class Overlap {
public:
    Overlap(int input, int output, const Options& options, unsigned helpers, std::size_t chunk_size, bool told)
            : input_(input), output_(output), options_(options), helpers_(helpers), chunk_size_(chunk_size),
              told_(told), workers_(helpers)
    {
    }

    OverlappedOutcome run(std::uint64_t& bytes_read, const std::function<void()>& between_blocks);

private:
    // A block read, or a call interrupted, for between_blocks.
    struct Notice {
        std::uint64_t number;
        bool interruption;
    };

    // A chunk's text: the word carried over from the chunk before, placed
    // so that the reads after it start on a page, then up to chunk_size_
    // bytes read; kernel_slack bytes on either side.
    std::size_t text_room() const { return kernel_slack + page_size + 2 * chunk_size_ + kernel_slack; }
    // What convert_piece asks for: the text, two spaces and the slack.
    std::size_t output_room() const { return 2 * chunk_size_ + 2 + kernel_slack; }

    // One helper: takes chunks until the text has ended.
    void serve();
    // Reads, converts and writes the next chunk; false once there is none.
    bool convert_next_chunk(unsigned char* room, unsigned char* output);
    // Reads up to chunk_size_ bytes after the `size` carried over, into
    // text; returns the size, and sets `last` where the text ends.
    std::size_t read_chunk(unsigned char* text, std::size_t size, bool& last);
    void write_chunk(const unsigned char* output, std::size_t size);
    // After a call that a signal interrupted (or a write cut short):
    // whether to make it again, once the calling thread has called
    // between_blocks for it.
    bool go_on_after_interruption(bool writing);
    // Ends the reading: the chunk being read is the last.
    bool stops_reading() const { return caller_stopped_ || writes_ended_ || failure_; }
    void fail(std::exception_ptr failure);

    const int input_;
    const int output_;
    const Options options_;
    const unsigned helpers_;
    const std::size_t chunk_size_;
    const bool told_;
    const DescriptorCalls calls_ = file_calls.descriptors;

    std::mutex mutex_;
    // Each turn, and the calling thread, waits on its own.
    std::condition_variable read_turn_;
    std::condition_variable count_turn_;
    std::condition_variable write_turn_;
    std::condition_variable notices_waiting_;
    std::condition_variable answered_;
    std::condition_variable block_read_;

    // The read turn: the next chunk's number, the word that it begins with,
    // which the reader copies out of carried_ (of chunk_size_ bytes).
    bool reading_ = false;
    bool reading_ended_ = false;
    std::uint64_t next_chunk_ = 0;
    PageBytes carried_;
    std::size_t carried_size_ = 0;
    std::uint64_t bytes_read_ = 0;
    // The same but for a block that ended the text at a 0x1A byte, after
    // which between_blocks is told nothing more.
    std::uint64_t bytes_told_ = 0;
    // No block is read while between_blocks runs, so that it is told all
    // that is read when it stops the conversion.
    bool reading_block_ = false;
    bool in_call_ = false;
    int read_error_ = 0;

    // The count turn: the chunks whose draws are added up, and those draws.
    std::uint64_t counted_ = 0;
    std::uint64_t draws_before_ = 0;

    // The write turn: the chunks written, or passed over once the writing
    // has ended.
    std::uint64_t written_ = 0;
    bool writes_ended_ = false;
    int write_error_ = 0;

    // For the calling thread.
    std::deque<Notice> notices_;
    std::uint64_t notices_made_ = 0;
    std::uint64_t notices_answered_ = 0;
    std::uint64_t blocks_told_ = 0;
    std::uint64_t blocks_answered_ = 0;
    bool caller_stopped_ = false;
    // Once the caller has stopped: the first notice made while the
    // between_blocks that stopped ran. A write interrupted before is made
    // again; one interrupted from then on ends the writing.
    std::uint64_t stopped_from_ = UINT64_MAX;
    std::exception_ptr failure_;
    unsigned helpers_running_ = 0;
    bool any_chunk_ = false;

    OverlappedOutcome handover_;

    // Last, so that its helpers have ended before the rest goes.
    Workers workers_;
};

void Overlap::fail(std::exception_ptr failure)
{
    const std::lock_guard lock(mutex_);
    if (!failure_)
        failure_ = std::move(failure);
}

bool Overlap::go_on_after_interruption(bool writing)
{
    if (!told_)
        return true;
    std::unique_lock lock(mutex_);
    // After the caller's stop, a signal ends the writing, and the text.
    if (caller_stopped_)
        return false;
    const std::uint64_t number = notices_made_++;
    notices_.push_back({number, true});
    notices_waiting_.notify_one();
    await(lock, answered_, [&] { return notices_answered_ > number; });
    return !caller_stopped_ || (writing && number < stopped_from_);
}

std::size_t Overlap::read_chunk(unsigned char* text, std::size_t size, bool& last)
{
    for (std::size_t read = 0; read < chunk_size_;) {
        {
            std::unique_lock lock(mutex_);
            // Each block is told to between_blocks before the next is read,
            // as on one thread: each call is told one more block, and when
            // it stops the conversion nothing more has been read.
            await(lock, read_turn_,
                  [&] { return stops_reading() || !told_ || (!in_call_ && blocks_told_ == blocks_answered_); });
            if (stops_reading()) {
                last = true;
                return size;
            }
            reading_block_ = true;
        }
        const std::ptrdiff_t count = calls_.read(input_, text + size, std::min(block, chunk_size_ - read));
        // The text ends at a 0x1A byte: nothing after it is read, and no
        // between_blocks comes after that block.
        const bool holds_end =
            count > 0 && std::memchr(text + size, end_of_text, static_cast<std::size_t>(count)) != nullptr;
        const int error = errno;
        {
            const std::lock_guard lock(mutex_);
            reading_block_ = false;
            if (count > 0) {
                bytes_read_ += static_cast<std::uint64_t>(count);
                if (!holds_end)
                    bytes_told_ = bytes_read_;
                if (told_ && !holds_end && !caller_stopped_) {
                    notices_.push_back({notices_made_++, false});
                    ++blocks_told_;
                    notices_waiting_.notify_one();
                }
            }
        }
        block_read_.notify_one();
        if (count < 0) {
            if (error == EINTR && go_on_after_interruption(false))
                continue;
            if (error != EINTR) {
                const std::lock_guard lock(mutex_);
                read_error_ = error;
            }
            last = true;
            return size;
        }
        if (count == 0) {
            last = true;
            return size;
        }
        size += static_cast<std::size_t>(count);
        read += static_cast<std::size_t>(count);
        if (holds_end) {
            last = true;
            return size;
        }
    }
    return size;
}

void Overlap::write_chunk(const unsigned char* output, std::size_t size)
{
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t asked = std::min(size - offset, block);
        const std::ptrdiff_t count = calls_.write(output_, output + offset, asked);
        bool go_on = true;
        if (count < 0) {
            const int error = errno;
            if (error != EINTR) {
                const std::lock_guard lock(mutex_);
                write_error_ = error;
                writes_ended_ = true;
                read_turn_.notify_all();
                return;
            }
            go_on = go_on_after_interruption(true);
        } else {
            offset += static_cast<std::size_t>(count);
            // A write cut short was interrupted once it had moved some bytes
            // (to a pipe, a write otherwise waits for room for all of them):
            // it counts as an interrupted call.
            if (static_cast<std::size_t>(count) < asked)
                go_on = go_on_after_interruption(true);
        }
        if (!go_on) {
            const std::lock_guard lock(mutex_);
            writes_ended_ = true;
            read_turn_.notify_all();
            return;
        }
    }
}

bool Overlap::convert_next_chunk(unsigned char* room, unsigned char* output)
{
    std::unique_lock lock(mutex_);
    read_turn_.wait(lock, [&] { return !reading_; });
    if (reading_ended_)
        return false;
    reading_ = true;
    any_chunk_ = true;
    const std::uint64_t number = next_chunk_++;
    lock.unlock();

    // The read turn: only its holder touches carried_.
    const std::size_t carried = carried_size_;
    unsigned char* const text = room + page_start_after(carried, kernel_slack);
    std::memcpy(text, carried_.get(), carried);
    bool last = false;
    const std::size_t size = read_chunk(text, carried, last);
    std::size_t own = size;
    if (!last) {
        while (own > 0 && !is_separator(text[own - 1]))
            --own;
    }
    // A word fills the chunk: the calling thread goes on with it, and with
    // the rest of the text, as one stream.
    const bool handed_over = !last && own == 0;
    if (handed_over) {
        try {
            handover_.rest.assign(reinterpret_cast<const char*>(text), size);
        } catch (...) {
            fail(std::current_exception());
        }
        own = size;
    } else {
        carried_size_ = size - own;
        std::memcpy(carried_.get(), text + own, carried_size_);
    }
    std::memset(text + own, 0, kernel_slack);
    lock.lock();
    reading_ = false;
    if (last || handed_over)
        reading_ended_ = true;
    lock.unlock();
    read_turn_.notify_all();

    // Nothing comes after the last chunk, whose draws no one needs.
    std::uint64_t draws = 0;
    bool counted = true;
    if (!last && !handed_over) {
        try {
            draws = count_draws(text, own, options_.unit, number == 0);
        } catch (...) {
            fail(std::current_exception());
            counted = false;
        }
    }
    std::uint64_t draws_before = 0;
    lock.lock();
    count_turn_.wait(lock, [&] { return counted_ == number; });
    draws_before = draws_before_;
    draws_before_ += draws;
    ++counted_;
    if (handed_over) {
        handover_.handed_over = true;
        handover_.draws_before = draws_before;
        handover_.at_text_start = number == 0;
    }
    lock.unlock();
    count_turn_.notify_all();
    if (handed_over)
        return false;

    std::size_t output_size = 0;
    bool converted = counted;
    if (counted) {
        try {
            RandomSource random(options_.seed);
            random.discard(draws_before);
            WordStream stream(random, options_.unit, default_kernel(), block, options_.layout);
            if (number > 0)
                stream.continue_text();
            output_size = stream.convert_piece({text, own}, true, {output, output_room()});
        } catch (...) {
            fail(std::current_exception());
            converted = false;
        }
    }

    lock.lock();
    write_turn_.wait(lock, [&] { return written_ == number; });
    // A chunk that failed leaves a gap that nothing after it may follow.
    if (!converted)
        writes_ended_ = true;
    const bool writes = !writes_ended_;
    lock.unlock();
    if (writes)
        write_chunk(output, output_size);
    lock.lock();
    ++written_;
    lock.unlock();
    write_turn_.notify_all();
    return !last;
}

void Overlap::serve()
{
    PageBytes room, output;
    try {
        room = page_bytes(text_room());
        output = page_bytes(output_room());
    } catch (const std::bad_alloc&) {
        // The other helpers, or the calling thread alone, go on.
    }
    if (room && output) {
        while (convert_next_chunk(room.get(), output.get())) {
        }
    }
    const std::lock_guard lock(mutex_);
    --helpers_running_;
    notices_waiting_.notify_one();
}

OverlappedOutcome Overlap::run(std::uint64_t& bytes_read, const std::function<void()>& between_blocks)
{
    try {
        carried_ = page_bytes(chunk_size_);
    } catch (const std::bad_alloc&) {
        return {};
    }

    for (unsigned posted = 0; posted < helpers_; ++posted) {
        {
            const std::lock_guard lock(mutex_);
            ++helpers_running_;
        }
        if (!workers_.post([this] { serve(); })) {
            const std::lock_guard lock(mutex_);
            --helpers_running_;
            break;
        }
    }
    std::unique_lock lock(mutex_);
    while (true) {
        await(lock, notices_waiting_, [&] { return !notices_.empty() || helpers_running_ == 0; });
        if (notices_.empty())
            break;
        const Notice notice = notices_.front();
        notices_.pop_front();
        await(lock, block_read_, [&] { return !reading_block_; });
        in_call_ = true;
        const std::uint64_t made_before_the_call = notices_made_;
        bytes_read = std::max(bytes_read, bytes_told_);
        lock.unlock();
        std::exception_ptr stop;
        if (between_blocks) {
            // As after a call on this thread: EINTR tells an interrupted
            // call.
            errno = notice.interruption ? EINTR : 0;
            try {
                between_blocks();
            } catch (...) {
                stop = std::current_exception();
            }
        }
        lock.lock();
        in_call_ = false;
        read_turn_.notify_all();
        if (stop) {
            // Every call that waits gets its answer: the reads end, and a
            // write interrupted before the stop is made again.
            caller_stopped_ = true;
            stopped_from_ = made_before_the_call;
            if (!failure_)
                failure_ = std::move(stop);
            notices_.clear();
            notices_answered_ = notices_made_;
            answered_.notify_all();
            read_turn_.notify_all();
            continue;
        }
        if (notice.interruption) {
            notices_answered_ = notice.number + 1;
            answered_.notify_all();
        } else {
            ++blocks_answered_;
            read_turn_.notify_all();
        }
    }
    bytes_read = std::max(bytes_read, bytes_read_);
    OverlappedOutcome outcome = std::move(handover_);
    outcome.failure = failure_;
    outcome.stopped_by_caller = caller_stopped_;
    outcome.writes_ended = writes_ended_;
    outcome.ran = any_chunk_;
    outcome.read_error = read_error_;
    outcome.write_error = write_error_;
    return outcome;
}

} // namespace

OverlappedOutcome convert_overlapped(int input, int output, const Options& options, unsigned helpers,
                                     std::size_t chunk_size, std::uint64_t& bytes_read,
                                     const std::function<void()>& between_blocks)
{
    Overlap overlap(input, output, options, helpers, chunk_size, static_cast<bool>(between_blocks));
    return overlap.run(bytes_read, between_blocks);
}

} // namespace jumble
