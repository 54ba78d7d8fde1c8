// The library's conversion of one file into another, on the replaceable
// descriptor calls of file_calls.hpp.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "file_calls.hpp"
#include "jumble/jumble.hpp"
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

// A file is converted a chunk at a time on the helpers, while this thread
// reads, writes and calls between_blocks: chunks of one block, whose text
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

    ParallelWordStream stream(options, conversion_helpers(options.unit), chunk_size, file_block);
    std::span<const unsigned char> unwritten;
    // Writes out `unwritten` and then every piece of output that is ready,
    // a block at a time (a chunk's output is several); returns 0, or the
    // errno of the write that failed.
    const auto write_ready = [&](const std::function<void()>& on_signal) {
        while (true) {
            while (!unwritten.empty()) {
                const std::size_t size = std::min(unwritten.size(), file_block);
                const std::ptrdiff_t count =
                    retried([&] { return calls.write(output.get(), unwritten.data(), size); }, on_signal);
                if (count < 0)
                    return errno;
                unwritten = unwritten.subspan(static_cast<std::size_t>(count));
                // A write cut short was interrupted once it had moved some
                // bytes (to a pipe, a write otherwise waits for room for
                // all of them): it counts as an interrupted call, errno
                // EINTR, or a Ctrl-C then would wait for the next write.
                if (static_cast<std::size_t>(count) < size && on_signal) {
                    errno = EINTR;
                    on_signal();
                }
            }
            unwritten = stream.next_output();
            if (unwritten.empty())
                return 0;
        }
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
    int read_error = 0;
    int write_error = 0;
    try {
        while (!stream.ended() && write_error == 0) {
            const std::span<unsigned char> space = stream.space();
            const std::ptrdiff_t count =
                retried([&] { return calls.read(input.get(), space.data(), space.size()); }, call_between_blocks);
            if (count < 0)
                read_error = errno;
            else
                bytes_read += static_cast<std::uint64_t>(count);
            // A failed read ends the text like its end.
            stream.take(count > 0 ? static_cast<std::size_t>(count) : 0, count <= 0);
            write_error = write_ready(call_between_blocks);
            if (!stream.ended() && write_error == 0 && call_between_blocks)
                call_between_blocks();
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
            struct InterruptedAgain {};
            const std::function<void()> give_up = [] { throw InterruptedAgain(); };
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
