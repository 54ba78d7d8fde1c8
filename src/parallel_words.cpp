#include "parallel_words.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "jumble_word.hpp"

namespace jumble {

ParallelWordStream::ParallelWordStream(const Options& options, unsigned workers, std::size_t chunk_size,
                                       std::size_t block_size)
        : options_(options), chunk_size_(std::max(chunk_size, block_size)), block_size_(block_size), workers_(workers)
{
    if (workers == 0) {
        one_stream_ = std::make_unique<WordStream>(RandomSource(options.seed), options.unit, default_kernel(),
                                                   block_size_, options.layout);
        return;
    }
    // Two chunks a worker, one being filled, and one whose output is out.
    chunks_.resize(2 * std::size_t{workers} + 2);
}

ParallelWordStream::ParallelWordStream(const Options& options, const RandomSource& random, bool at_text_start,
                                       std::size_t block_size)
        : options_(options), chunk_size_(block_size), block_size_(block_size), workers_(0)
{
    one_stream_ = std::make_unique<WordStream>(random, options.unit, default_kernel(), block_size_, options.layout);
    if (!at_text_start)
        one_stream_->continue_text();
}

ParallelWordStream::~ParallelWordStream()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    chunk_done_.notify_all();
}

unsigned char* ParallelWordStream::text_of(Chunk& chunk)
{
    if (!chunk.text) {
        // The text starts at most kernel_slack and a page in.
        chunk.text = page_bytes(kernel_slack + page_size + chunk_size_ + block_size_ + kernel_slack);
        chunk.output = page_bytes(output_room());
    }
    return chunk.text.get() + chunk.start;
}

std::span<unsigned char> ParallelWordStream::space()
{
    if (!one_stream_) {
        try {
            return {text_of(chunk_of(sent_)) + filled_, block_size_};
        } catch (const std::bad_alloc&) {
            // A fresh chunk, which holds nothing yet.
            convert_on_one_stream();
        }
    }
    return one_stream_->space();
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
        while (size > 0 && !is_separator(text[size - 1]))
            --size;
        if (filled_ - size >= chunk_size_) {
            convert_on_one_stream();
            return;
        }
        // The word that the chunk ends inside begins the next one, whose
        // room the output given out before this call has left free.
        Chunk& next = chunk_of(sent_ + 1);
        unsigned char* next_text;
        try {
            next.start = page_start_after(filled_ - size, kernel_slack);
            next_text = text_of(next);
        } catch (const std::bad_alloc&) {
            convert_on_one_stream();
            return;
        }
        std::memcpy(next_text, text + size, filled_ - size);
    }
    filled_ -= size;
    chunk.size = size;
    chunk.number = sent_;
    chunk.last = last;
    chunk.failure = nullptr;
    chunk.converted = false;
    std::memset(text + size, 0, kernel_slack);
    ++sent_;

    // Where no helper could be had, the caller's thread converts it.
    if (!workers_.post([this, &chunk] { convert(chunk); }))
        convert(chunk);
}

void ParallelWordStream::convert_on_one_stream()
{
    RandomSource random(options_.seed);
    {
        std::unique_lock lock(mutex_);
        chunk_done_.wait(lock, [&] { return counted_ == sent_; });
        random.discard(draws_before_);
    }
    // The rooms of the chunks that are neither in the works, nor out, nor
    // being filled go first, for the stream to have room where memory ran
    // out.
    std::vector<bool> in_use(chunks_.size());
    for (std::uint64_t number = given_out_; number <= sent_; ++number)
        in_use[number % chunks_.size()] = true;
    for (std::size_t index = 0; index < chunks_.size(); ++index) {
        if (!in_use[index]) {
            chunks_[index].text.reset();
            chunks_[index].output.reset();
        }
    }
    one_stream_ = std::make_unique<WordStream>(random, options_.unit, default_kernel(), block_size_, options_.layout);
    if (sent_ > 0)
        one_stream_->continue_text();
    // The bytes of the chunk, as though read into the stream; a chunk
    // whose room could not be had holds none.
    const unsigned char* const text = filled_ > 0 ? text_of(chunk_of(sent_)) : nullptr;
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

void ParallelWordStream::convert(Chunk& chunk)
{
    const unsigned char* const text = text_of(chunk);
    // Nothing comes after the last chunk, whose draws no one needs.
    const std::uint64_t draws = chunk.last ? 0 : count_draws(text, chunk.size, options_.unit, chunk.number == 0);
    {
        std::unique_lock lock(mutex_);
        chunk_done_.wait(lock, [&] { return stopping_ || counted_ == chunk.number; });
        if (stopping_)
            return;
        chunk.draws_before = draws_before_;
        draws_before_ += draws;
        ++counted_;
    }
    chunk_done_.notify_all();
    try {
        convert_counted(chunk);
    } catch (...) {
        chunk.failure = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        chunk.converted = true;
    }
    chunk_done_.notify_all();
}

void ParallelWordStream::convert_counted(Chunk& chunk)
{
    RandomSource random(options_.seed);
    random.discard(chunk.draws_before);
    WordStream stream(random, options_.unit, default_kernel(), block_size_, options_.layout);
    if (chunk.number > 0)
        stream.continue_text();
    chunk.output_size = stream.convert_piece({text_of(chunk), chunk.size}, true, {chunk.output.get(), output_room()});
}

void ParallelWordStream::convert_in_blocks(Chunk& chunk)
{
    RandomSource random(options_.seed);
    random.discard(chunk.draws_before);
    WordStream stream(random, options_.unit, default_kernel(), block_size_, options_.layout);
    if (chunk.number > 0)
        stream.continue_text();
    const unsigned char* const text = text_of(chunk);
    chunk.output_size = 0;
    for (std::size_t offset = 0;;) {
        const std::span<unsigned char> room = stream.space();
        const std::size_t count = std::min(room.size(), chunk.size - offset);
        std::memcpy(room.data(), text + offset, count);
        offset += count;
        const bool last = offset == chunk.size;
        const std::span<const unsigned char> output = stream.convert(count, last);
        std::memcpy(chunk.output.get() + chunk.output_size, output.data(), output.size());
        chunk.output_size += output.size();
        if (last || stream.ended())
            return;
    }
}

std::span<const unsigned char> ParallelWordStream::next_output()
{
    given_first_output_ = std::string();
    while (true) {
        if (giving_out_) {
            giving_out_ = false;
            // Once the text goes on in one stream, a chunk's room is not
            // used again.
            if (one_stream_) {
                chunk_of(given_out_).text.reset();
                chunk_of(given_out_).output.reset();
            }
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
        giving_out_ = true;
        // A helper that had no memory for it: the caller's thread converts
        // it again, in the memory that the one-thread conversion needs.
        if (chunk.failure) {
            try {
                std::rethrow_exception(std::exchange(chunk.failure, nullptr));
            } catch (const std::bad_alloc&) {
                convert_in_blocks(chunk);
            }
        }
        if (chunk.output_size > 0)
            return {chunk.output.get(), chunk.output_size};
    }
    if (!first_output_.empty()) {
        given_first_output_ = std::move(first_output_);
        first_output_ = std::string();
        return {reinterpret_cast<const unsigned char*>(given_first_output_.data()), given_first_output_.size()};
    }
    return std::exchange(one_stream_output_, {});
}

} // namespace jumble
