/*
 * Cuts a long text into chunks after separators, converts them in parallel and hands the results
 * back in text order. The caller drains next_output() until it is empty, fills space(), then calls
 * take(); chunk n lives in slot n modulo chunks_.size(), so that order is what frees a slot before
 * it is filled again. The queue, the draw totals and the converted flags are shared under mutex_,
 * while sent_, given_out_ and filled_ belong to the caller's thread. A word too long for a chunk
 * moves the rest of the text to one WordStream for good.
 */
#include "parallel_words.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "jumble_word.hpp"

namespace jumble {

ParallelWordStream::ParallelWordStream(const Options& options, unsigned workers, std::size_t chunk_size,
                                       std::size_t block_size)
        : options_(options), most_workers_(workers), chunk_size_(std::max(chunk_size, block_size)),
          block_size_(block_size)
{
    // chunks_ stays empty here, so chunk_of() would divide by zero; space() and take() test
    // one_stream_ first, and next_output() stops at given_out_ == sent_.
    if (workers == 0) {
        one_stream_ =
            std::make_unique<WordStream>(RandomSource(options.seed), options.unit, default_kernel(), block_size_);
        return;
    }
    // Two chunks a worker, one being filled, and one whose output is out.
    chunks_.resize(2 * std::size_t{workers} + 2);
}

ParallelWordStream::~ParallelWordStream()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // A worker may be asleep on either condition: for work in work(), or for its turn to add draws
    // in convert().
    work_waiting_.notify_all();
    chunk_done_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

unsigned char* ParallelWordStream::text_of(Chunk& chunk)
{
    if (!chunk.text) {
        // A chunk holds fewer than chunk_size_ bytes before a block is added, so with sizes 100
        // and 40 it reaches at most 139 of the 140 bytes.
        chunk.text = unfilled_bytes(kernel_slack + chunk_size_ + block_size_ + kernel_slack);
        chunk.output = unfilled_bytes(output_room());
    }
    return chunk.text.get() + kernel_slack;
}

std::span<unsigned char> ParallelWordStream::space()
{
    if (one_stream_)
        return one_stream_->space();
    return {text_of(chunk_of(sent_)) + filled_, block_size_};
}

void ParallelWordStream::take(std::size_t count, bool last)
{
    if (one_stream_) {
        one_stream_output_ = one_stream_->convert(count, last);
        ended_ = one_stream_->ended();
        return;
    }
    unsigned char* const text = text_of(chunk_of(sent_));
    const bool holds_end = std::memchr(text + filled_, end_of_text, count) != nullptr;
    filled_ += count;
    if (last || holds_end) {
        ended_ = true;
        send_chunk(true);
    } else if (filled_ >= chunk_size_) {
        send_chunk(false);
    }
}

void ParallelWordStream::send_chunk(bool last)
{
    Chunk& chunk = chunk_of(sent_);
    unsigned char* const text = text_of(chunk);
    std::size_t size = filled_;
    if (!last) {
        // With chunk_size_ 8 and "ab cd efg" filled, size drops from 9 to 6 and "efg" moves on. A
        // tail of chunk_size_ bytes or more would fill the next chunk by itself.
        while (size > 0 && !is_separator(text[size - 1]))
            --size;
        if (filled_ - size >= chunk_size_) {
            convert_on_one_stream();
            return;
        }
        // The word that the chunk ends inside begins the next one, whose
        // room the output given out before this call has left free.
        Chunk& next = chunk_of(sent_ + 1);
        std::memcpy(text_of(next), text + size, filled_ - size);
    }
    filled_ -= size;
    chunk.size = size;
    chunk.number = sent_;
    chunk.last = last;
    chunk.failure = nullptr;
    chunk.converted = false;
    // Must follow the copy above, since it overwrites the start of the tail left behind in this
    // chunk.
    std::memset(text + size, 0, kernel_slack);
    ++sent_;

    if (workers_.empty())
        start_worker();
    if (workers_.empty()) {
        // No thread could be had: the caller's converts it.
        convert(chunk);
        // The wait in convert() cannot block here: with no worker ever started, all earlier chunks
        // were counted on this thread too.
        return;
    }
    bool more_workers;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(&chunk);
        more_workers = idle_workers_ == 0 && workers_.size() < most_workers_;
    }
    work_waiting_.notify_one();
    if (more_workers)
        start_worker();
}

void ParallelWordStream::convert_on_one_stream()
{
    RandomSource random(options_.seed);
    {
        std::unique_lock lock(mutex_);
        // Waits only until the draws of the chunks sent are added up, not for their conversion;
        // their sum is where this stream's generator must begin.
        chunk_done_.wait(lock, [&] { return counted_ == sent_; });
        random.discard(draws_before_);
    }
    one_stream_ = std::make_unique<WordStream>(random, options_.unit, default_kernel(), block_size_);
    if (sent_ > 0)
        one_stream_->continue_text();
    // The bytes of the chunk, as though read into the stream.
    const unsigned char* const text = text_of(chunk_of(sent_));
    for (std::size_t offset = 0; offset < filled_;) {
        const std::span<unsigned char> room = one_stream_->space();
        const std::size_t count = std::min(room.size(), filled_ - offset);
        std::memcpy(room.data(), text + offset, count);
        offset += count;
        const std::span<const unsigned char> output = one_stream_->convert(count, false);
        first_output_.append(reinterpret_cast<const char*>(output.data()), output.size());
    }
    filled_ = 0;
}

void ParallelWordStream::start_worker()
{
    try {
        workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The workers there are go on; with none, the caller's thread does it.
    }
}

void ParallelWordStream::work()
{
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_workers_;
        work_waiting_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        if (stopping_)
            return;
        Chunk& chunk = *queue_.front();
        // Chunks leave the queue in order, so whoever waits for its turn in convert() waits on
        // chunks that another worker already holds.
        queue_.pop_front();
        lock.unlock();
        convert(chunk);
        lock.lock();
    }
}

void ParallelWordStream::convert(Chunk& chunk)
{
    const unsigned char* const text = text_of(chunk);
    // Nothing comes after the last chunk, whose draws no one needs.
    const std::uint64_t draws = chunk.last ? 0 : count_draws(text, chunk.size, options_.unit, chunk.number == 0);
    std::uint64_t draws_before;
    {
        std::unique_lock lock(mutex_);
        // Counting runs in parallel, but the totals are added in text order: if chunks 0 and 1
        // take 5 and 7 draws, chunk 2 skips 12.
        chunk_done_.wait(lock, [&] { return stopping_ || counted_ == chunk.number; });
        if (stopping_)
            return;
        draws_before = draws_before_;
        draws_before_ += draws;
        ++counted_;
    }
    chunk_done_.notify_all();
    try {
        RandomSource random(options_.seed);
        random.discard(draws_before);
        WordStream stream(random, options_.unit, default_kernel(), block_size_);
        if (chunk.number > 0)
            stream.continue_text();
        // The piece is passed as complete because a chunk ends just after a separator or at the
        // end of the text, so no word runs on.
        chunk.output_size = stream.convert_piece({text, chunk.size}, true, {chunk.output.get(), output_room()});
    } catch (...) {
        chunk.failure = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock after the output and failure are stored, so a caller that sees it may
        // read both without the lock.
        chunk.converted = true;
    }
    chunk_done_.notify_all();
}

std::span<const unsigned char> ParallelWordStream::next_output()
{
    given_first_output_ = std::string();
    while (true) {
        if (giving_out_) {
            giving_out_ = false;
            ++given_out_;
        }
        if (given_out_ == sent_)
            break;
        Chunk& chunk = chunk_of(given_out_);
        // The room that take() needs: the chunk being filled, and the one
        // the next can spill into.
        const bool must_wait = ended_ || one_stream_ || sent_ - given_out_ + 2 > chunks_.size();
        {
            std::unique_lock lock(mutex_);
            if (must_wait)
                chunk_done_.wait(lock, [&] { return chunk.converted; });
            else if (!chunk.converted)
                return {};
        }
        // Set before the rethrow and the size test, so a failed or empty chunk also gives its slot
        // back on the next pass.
        giving_out_ = true;
        if (chunk.failure)
            std::rethrow_exception(chunk.failure);
        if (chunk.output_size > 0)
            return {chunk.output.get(), chunk.output_size};
    }
    if (!first_output_.empty()) {
        // Moved to a member so that the bytes outlive this call; they follow all chunks and
        // precede one_stream_output_.
        given_first_output_ = std::move(first_output_);
        first_output_ = std::string();
        return {reinterpret_cast<const unsigned char*>(given_first_output_.data()), given_first_output_.size()};
    }
    return std::exchange(one_stream_output_, {});
}

} // namespace jumble
