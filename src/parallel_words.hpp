#pragma once

// The word loop on several threads, for one long text read a block at a
// time: the text is cut into chunks where words end, each chunk's draws are
// counted, and each is converted with the generator moved on past the
// draws of the chunks before it, so that the output is the one a single
// WordStream gives.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "jumble/jumble.hpp"
#include "page_bytes.hpp"
#include "word_loop.hpp"
#include "workers.hpp"

namespace jumble {

class ParallelWordStream {
public:
    // Converts on up to `workers` helpers of its own, in chunks of about
    // `chunk_size` bytes (at least `block_size`), taking the text at most
    // `block_size` bytes at a time. With no workers, once a word runs
    // longer than a chunk, or once the memory for another chunk cannot be
    // had, the rest of the text goes through one WordStream on the
    // caller's thread; a chunk that a helper had no memory for is converted
    // again there.
    ParallelWordStream(const Options& options, unsigned workers, std::size_t chunk_size,
                       std::size_t block_size = default_buffer_size);
    // The rest of a text through one WordStream on the caller's thread,
    // from where another conversion left it: the generator at `random`, and
    // `at_text_start` or not.
    ParallelWordStream(const Options& options, const RandomSource& random, bool at_text_start,
                       std::size_t block_size = default_buffer_size);
    ~ParallelWordStream();
    ParallelWordStream(const ParallelWordStream&) = delete;
    ParallelWordStream& operator=(const ParallelWordStream&) = delete;

    // Room for the next block_size bytes of the text.
    std::span<unsigned char> space();
    // Takes the first `count` bytes put into space(); `last` when the text
    // ends after them. Only once next_output() has given an empty piece
    // since the last call, and not after the end.
    void take(std::size_t count, bool last);
    // The output in order, a piece at a time: the next piece that is ready,
    // or an empty one when there is none. It waits for the next piece while
    // the chunks in the works leave no room for the next one, and once the
    // text has ended, until all of it is out. A piece stays valid until the
    // next call.
    std::span<const unsigned char> next_output();

    // At `last` or at a 0x1A byte.
    bool ended() const { return ended_; }

private:
    struct Chunk {
        // At `start`, with kernel_slack bytes on either side; placed so
        // that the reads after the word carried over start on a page.
        PageBytes text;
        std::size_t start = page_start_after(0, kernel_slack);
        std::size_t size = 0;
        std::uint64_t number = 0;
        std::uint64_t draws_before = 0;
        bool last = false;
        PageBytes output;
        std::size_t output_size = 0;
        std::exception_ptr failure;
        bool converted = false;
    };

    Chunk& chunk_of(std::uint64_t number) { return chunks_[number % chunks_.size()]; }
    // The chunk's text, its room and its output's made on first use.
    unsigned char* text_of(Chunk& chunk);
    // The room for a chunk's output that convert_piece asks for: the
    // chunk's text (up to a block past chunk_size), two spaces and the
    // kernel's slack.
    std::size_t output_room() const { return chunk_size_ + block_size_ + 2 + kernel_slack; }
    // Sends the chunk being filled to the workers, `last` or cut after its
    // last separator, the rest moving on to the next chunk; or, when a word
    // fills it, goes on with one WordStream.
    void send_chunk(bool last);
    void convert_on_one_stream();
    // Counts, then converts once the draws before it are known.
    void convert(Chunk& chunk);
    // Converts the chunk whose draws_before are known.
    void convert_counted(Chunk& chunk);
    // The same a block at a time, in the memory of one WordStream.
    void convert_in_blocks(Chunk& chunk);

    Options options_;
    std::size_t chunk_size_;
    std::size_t block_size_;

    std::vector<Chunk> chunks_;
    std::uint64_t sent_ = 0;      // chunks sent to the workers
    std::uint64_t given_out_ = 0; // chunks whose output is out and whose room is free again
    bool giving_out_ = false;     // the output of chunk given_out_ is out, its room still in use
    std::size_t filled_ = 0;      // bytes of the chunk being filled
    bool ended_ = false;

    // Once the text goes on in one stream: its output, which follows that of
    // the chunks sent before, and what it gave for the bytes it began with.
    std::unique_ptr<WordStream> one_stream_;
    std::span<const unsigned char> one_stream_output_;
    std::string first_output_;
    std::string given_first_output_;

    std::mutex mutex_;
    std::condition_variable chunk_done_;
    std::uint64_t counted_ = 0;      // chunks whose draws are added up
    std::uint64_t draws_before_ = 0; // the draws of those chunks
    bool stopping_ = false;
    // Last, so that its helpers have ended before the rest goes.
    Workers workers_;
};

} // namespace jumble
