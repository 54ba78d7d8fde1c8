// The library's conversion of one file into another, on the replaceable
// descriptor calls of file_calls.hpp.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "file_calls.hpp"
#include "jumble/jumble.hpp"
#include "overlapped_files.hpp"
#include "parallel_words.hpp"
#include "workers.hpp"

namespace jumble {

namespace {

namespace fs = std::filesystem;

// The file is read into the word loop's own buffer, where the kernel
// converts it, in the program's blocks of 256 KiB. Larger blocks gain
// nothing here, where the text goes through no copy, and writes of 512 KiB
// or more to ext4 took two to three times as long now and then.
constexpr std::size_t file_block = default_buffer_size;

// From or to a FIFO or a device, a file is converted a chunk at a time on
// the helpers, while this thread reads, writes and calls between_blocks:
// chunks of one block, whose text
// and output stay in the caches of the processor while they go through.
// Converting them here between the reads and writes took longer, by bytes
// too, where one core converts faster than it reads and writes.
constexpr std::size_t chunk_size = file_block;

// The helpers that convert besides the thread that reads and writes: one a
// core, up to as many as keep up with it. By bytes four do; more only
// spread the chunks in the works over more memory, which the reads and
// writes of the calling thread then find further from its cache (on Zen 3
// four were as fast as eight, or faster). By letters each chunk takes
// several times as long to count and convert, and eight are needed.
unsigned conversion_helpers(Unit unit) { return helpers_for_cores(unit == Unit::bytes ? 4 : 8); }

// Between regular files each helper reads, converts and writes chunks of
// its own, of two blocks: on Zen 3, 512 KiB chunks took 1.05 times the copy
// loop where 256 KiB took 1.13 (by bytes) and 1.15 (by letters), the turns
// of reading and writing going round half as often; 1 MiB gained nothing
// more. Four helpers by bytes, and five by letters, kept the writes going
// with cores to spare (3 to 6 by bytes and 4 to 6 by letters were as fast
// within the noise); more were slower where other work took cores, since
// a turn then waits for a helper that has none.
unsigned overlapped_helpers(Unit unit) { return helpers_for_cores(unit == Unit::bytes ? 4 : 5); }
constexpr std::size_t overlapped_chunk = 2 * file_block;

std::error_code error_of(int number)
{
#ifdef _WIN32
    // The C runtime's errno values; Windows's system category holds its own
    // error codes.
    return {number, std::generic_category()};
#else
    return {number, std::system_category()};
#endif
}

[[noreturn]] void fail(const char* what, const fs::path& path, int number)
{
    throw fs::filesystem_error(what, path, error_of(number));
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            file_calls.descriptors.close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    int get() const { return descriptor_; }
    // 0, or the errno of a close that failed.
    int close()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return file_calls.descriptors.close(descriptor) == 0 ? 0 : errno;
    }

private:
    int descriptor_;
};

// Runs `call` again while a signal interrupts it, calling `on_signal` first
// each time; what that throws ends the retries.
template <class Call>
auto retried(Call call, const std::function<void()>& on_signal)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
        if (on_signal)
            on_signal();
    }
}

// Thrown by a signal that interrupts a write after the caller's stop.
struct InterruptedAgain {};
const std::function<void()> give_up = [] { throw InterruptedAgain(); };

// Writes out the pieces of output that `stream` gives until it has none
// ready; returns 0, or the errno of the write that failed. A write cut
// short counts as interrupted.
int write_ready(ParallelWordStream& stream, std::span<const unsigned char>& unwritten, int output,
                const std::function<void()>& on_signal)
{
    const DescriptorCalls& calls = file_calls.descriptors;
    while (true) {
        while (!unwritten.empty()) {
            const std::size_t size = std::min(unwritten.size(), file_block);
            const std::ptrdiff_t count =
                retried([&] { return calls.write(output, unwritten.data(), size); }, on_signal);
            if (count < 0)
                return errno;
            unwritten = unwritten.subspan(static_cast<std::size_t>(count));
            // A write cut short was interrupted once it had moved some
            // bytes (to a pipe, a write otherwise waits for room for all of
            // them): it counts as an interrupted call, errno EINTR, or a
            // Ctrl-C then would wait for the next write.
            if (static_cast<std::size_t>(count) < size && on_signal) {
                errno = EINTR;
                on_signal();
            }
        }
        unwritten = stream.next_output();
        if (unwritten.empty())
            return 0;
    }
}

// After the caller's stop: converts `rest`, the end of the text read, and
// writes all that `stream` gives, until a write fails or is interrupted.
void write_after_the_stop(ParallelWordStream& stream, const std::string& rest, int output)
{
    std::span<const unsigned char> unwritten;
    try {
        for (std::size_t offset = 0; offset < rest.size() && !stream.ended();) {
            const std::span<unsigned char> space = stream.space();
            const std::size_t count = std::min(space.size(), rest.size() - offset);
            std::memcpy(space.data(), rest.data() + offset, count);
            offset += count;
            stream.take(count, false);
            if (write_ready(stream, unwritten, output, give_up) != 0)
                return;
        }
        if (!stream.ended())
            stream.take(0, true);
        write_ready(stream, unwritten, output, give_up);
    } catch (const InterruptedAgain&) {
    }
}

// Reads, and writes what `stream` gives, on this thread, which the
// helpers of the stream convert for; `rest` is text read before, which goes
// first.
void convert_on_this_thread(ParallelWordStream& stream, const std::string& rest, int input, int output,
                            std::uint64_t& bytes_read, const std::function<void()>& between_blocks, int& read_error,
                            int& write_error)
{
    const DescriptorCalls& calls = file_calls.descriptors;
    std::span<const unsigned char> unwritten;
    const auto write_ready = [&](const std::function<void()>& on_signal) {
        return jumble::write_ready(stream, unwritten, output, on_signal);
    };
    // Set while between_blocks runs, so that what it throws can be told from
    // a failure of the conversion itself, after which the stream cannot go
    // on.
    bool in_between_blocks = false;
    std::function<void()> call_between_blocks;
    if (between_blocks)
        call_between_blocks = [&] {
            in_between_blocks = true;
            between_blocks();
            in_between_blocks = false;
        };
    try {
        // The text that another conversion read and left: its start is
        // read, and between_blocks was called for it.
        for (std::size_t offset = 0; offset < rest.size() && !stream.ended() && write_error == 0;) {
            const std::span<unsigned char> space = stream.space();
            const std::size_t count = std::min(space.size(), rest.size() - offset);
            std::memcpy(space.data(), rest.data() + offset, count);
            offset += count;
            stream.take(count, false);
            write_error = write_ready(call_between_blocks);
        }
        while (!stream.ended() && write_error == 0) {
            const std::span<unsigned char> space = stream.space();
            const std::ptrdiff_t count =
                retried([&] { return calls.read(input, space.data(), space.size()); }, call_between_blocks);
            if (count < 0)
                read_error = errno;
            else
                bytes_read += static_cast<std::uint64_t>(count);
            // A failed read ends the text like its end.
            stream.take(count > 0 ? static_cast<std::size_t>(count) : 0, count <= 0);
            write_error = write_ready(call_between_blocks);
            // After a call retried, errno is still EINTR: this call is for
            // a block.
            if (!stream.ended() && write_error == 0 && call_between_blocks) {
                errno = 0;
                call_between_blocks();
            }
        }
    } catch (...) {
        // Stopped by the caller: the text ends with what was read, which is
        // written out before the exception goes on; a write that fails now
        // is lesser news than the stop. A signal that interrupts one of
        // these writes ends them at once: the caller asked again to stop,
        // and a destination that takes nothing (a FIFO whose reader has
        // stopped) would otherwise hold the caller forever.
        if (in_between_blocks) {
            in_between_blocks = false;
            try {
                if (!stream.ended()) {
                    // What is out goes first, then the rest of the text.
                    if (write_ready(give_up) == 0)
                        stream.take(0, true);
                }
                write_ready(give_up);
            } catch (const InterruptedAgain&) {
            }
        }
        throw;
    }
}

} // namespace

void convert_file(const fs::path& source, const fs::path& destination, Options options)
{
    convert_file(source, destination, options, std::function<void(std::uint64_t)>());
}

void convert_file(const fs::path& source, const fs::path& destination, Options options,
                  const std::function<void()>& between_blocks)
{
    std::function<void(std::uint64_t)> told;
    if (between_blocks)
        told = [&](std::uint64_t) { between_blocks(); };
    convert_file(source, destination, options, told);
}

void convert_file(const fs::path& source, const fs::path& destination, Options options,
                  const std::function<void(std::uint64_t bytes_read)>& told_between_blocks)
{
    std::uint64_t bytes_read = 0;
    std::function<void()> between_blocks;
    if (told_between_blocks)
        between_blocks = [&] { told_between_blocks(bytes_read); };
    const DescriptorCalls& calls = file_calls.descriptors;
    const auto refuse_one_file = [&] {
        throw fs::filesystem_error("jumble::convert_file: the source and the destination are one file", source,
                                   destination, std::make_error_code(std::errc::invalid_argument));
    };
    const auto destination_is = [&](const FileStatus& file) {
        FileStatus named;
        return calls.status_of_path(destination, named) == 0 && same_identity(named, file);
    };

    // Opening a FIFO to read waits for a writer, which would never come when
    // the destination is that FIFO: that is refused before either opens.
    FileStatus named_source;
    if (calls.status_of_path(source, named_source) == 0 && named_source.kind == FileKind::fifo &&
        destination_is(named_source))
        refuse_one_file();

    Descriptor input(retried([&] { return calls.open(source, OpenFor::reading); }, between_blocks));
    if (!input.is_open())
        fail("jumble::convert_file: cannot open the source", source, errno);
    FileStatus input_status;
    if (calls.status(input.get(), input_status) != 0)
        fail("jumble::convert_file: cannot query the source", source, errno);
    if (input_status.kind == FileKind::directory)
        fail("jumble::convert_file: cannot read the source", source, EISDIR);
    // Before the destination opens for writing, which can wait (a FIFO) or
    // act (a device).
    if (destination_is(input_status))
        refuse_one_file();

    // Not truncated on opening: were it the source after all, it stays whole.
    Descriptor output(retried([&] { return calls.open(destination, OpenFor::writing); }, between_blocks));
    if (!output.is_open())
        fail("jumble::convert_file: cannot open the destination", destination, errno);
    FileStatus output_status;
    if (calls.status(output.get(), output_status) != 0)
        fail("jumble::convert_file: cannot query the destination", destination, errno);
    // A link made meanwhile, or a system that identifies open files only.
    if (same_identity(output_status, input_status))
        refuse_one_file();
    // Devices and pipes have nothing to empty. An empty file is left as it
    // is: truncating even that makes ext4 write the whole new file out when
    // it is closed, which takes longer than the conversion.
    if (output_status.kind == FileKind::regular && output_status.size > 0 && calls.truncate(output.get()) != 0)
        fail("jumble::convert_file: cannot empty the destination", destination, errno);

    int read_error = 0;
    int write_error = 0;
    // Between two regular files, whose calls wait for no other process, the
    // helpers read and write too, each its own chunk, while this thread
    // only calls between_blocks; else this thread reads and writes, where a
    // signal interrupts a FIFO's or a device's calls.
    std::unique_ptr<ParallelWordStream> stream;
    std::string rest;
    bool done = false;
    const unsigned overlap_helpers = overlapped_helpers(options.unit);
    if (input_status.kind == FileKind::regular && output_status.kind == FileKind::regular && overlap_helpers > 0) {
        OverlappedOutcome outcome = convert_overlapped(input.get(), output.get(), options, overlap_helpers,
                                                       overlapped_chunk, bytes_read, between_blocks);
        read_error = outcome.read_error;
        write_error = outcome.write_error;
        done = outcome.ran && (!outcome.handed_over || write_error != 0);
        // A helper failed: what came before it is written.
        if (outcome.failure && !outcome.stopped_by_caller)
            std::rethrow_exception(outcome.failure);
        if (outcome.handed_over && !done) {
            RandomSource random(options.seed);
            random.discard(outcome.draws_before);
            stream = std::make_unique<ParallelWordStream>(options, random, outcome.at_text_start, file_block);
            rest = std::move(outcome.rest);
            // Stopped by the caller after a word longer than a chunk was
            // read: that word and what follows it are written out too.
            if (outcome.failure) {
                if (!outcome.writes_ended)
                    write_after_the_stop(*stream, rest, output.get());
                std::rethrow_exception(outcome.failure);
            }
        }
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
    }
    if (!done)
        convert_on_this_thread(stream ? *stream
                                      : *(stream = std::make_unique<ParallelWordStream>(
                                              options, conversion_helpers(options.unit), chunk_size, file_block)),
                               rest, input.get(), output.get(), bytes_read, between_blocks, read_error, write_error);
    const int close_error = output.close();
    // After a failed read, a failed write is the lesser news: the read is
    // reported.
    if (read_error != 0)
        fail("jumble::convert_file: cannot read the source", source, read_error);
    if (write_error != 0)
        fail("jumble::convert_file: cannot write the destination", destination, write_error);
    if (close_error != 0)
        fail("jumble::convert_file: cannot close the destination", destination, close_error);
}

} // namespace jumble
