#pragma once

// The conversion of a regular file into another on the library's helpers,
// each chunk read, converted and written by the helper that holds it: the
// chunk stays in that core's cache from the read to the write, and one
// helper reads while others convert and another writes. The reads, the
// count of draws and the writes go in the file's order, a chunk at a time;
// the calling thread only calls between_blocks, after every block read and
// for every call that a signal interrupted or a write cut short, which
// waits for it; no block is read while it runs, so that it is told all that
// was read when it stops the conversion. Only for regular files, whose reads and writes do not wait
// for another process: a FIFO's or a device's must stay on the calling
// thread, where a signal interrupts them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "jumble/jumble.hpp"

namespace jumble {

struct OverlappedOutcome {
    // False when no helper, or no memory for one, could be had: nothing
    // was read or written.
    bool ran = false;
    // The errno of the read or of the write that failed, or 0.
    int read_error = 0;
    int write_error = 0;
    // The first of what between_blocks threw and of a helper's failures,
    // once every chunk read before is written; and whether between_blocks
    // threw.
    std::exception_ptr failure;
    bool stopped_by_caller = false;
    // A write failed, or was interrupted after the caller's stop.
    bool writes_ended = false;
    // A word longer than a chunk was met: the text read from its start on,
    // which the calling thread goes on with, the draws of the text before
    // it, and whether it starts the text. What comes before is written.
    bool handed_over = false;
    std::string rest;
    std::uint64_t draws_before = 0;
    bool at_text_start = false;
};

// Converts from the descriptor `input` into `output` on up to `helpers`
// helpers in chunks of `chunk_size` bytes (a multiple of the blocks of
// default_buffer_size that it reads and writes), keeping `bytes_read` up
// to date for between_blocks, which may be empty. After the caller's stop
// the chunks read are written, but for a write interrupted then, which ends
// the writing. Throws std::bad_alloc only before anything is read.
OverlappedOutcome convert_overlapped(int input, int output, const Options& options, unsigned helpers,
                                     std::size_t chunk_size, std::uint64_t& bytes_read,
                                     const std::function<void()>& between_blocks);

} // namespace jumble
