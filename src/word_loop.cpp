#include "word_loop.hpp"

#include <array>
#include <cstring>

#include "jumble_word.hpp"

namespace {

constexpr unsigned char end_of_text = 0x1A;

// The longest start of a word that waits in the buffer for its next bytes:
// from decisive_prefix bytes on the word is jumbled at once and the rest
// passes straight through.
constexpr std::size_t max_carried = decisive_prefix - 1;

class OutputBuffer {
public:
    explicit OutputBuffer(std::size_t capacity) : bytes_(capacity + kernel_slack) {}

    unsigned char* data() { return bytes_.data(); }
    std::size_t& size() { return size_; }

    void append(const unsigned char* from, std::size_t count)
    {
        std::memcpy(bytes_.data() + size_, from, count);
        size_ += count;
    }
    void append_space() { bytes_[size_++] = ' '; }

    bool flush_to(ByteSink& sink)
    {
        const bool written = size_ == 0 || sink.write({bytes_.data(), size_});
        size_ = 0;
        return written;
    }

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_ = 0;
};

} // namespace

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random,
                               const WordKernel& kernel, std::size_t buffer_size)
{
    ConversionResult result;
    std::vector<unsigned char> input(max_carried + buffer_size + kernel_slack);
    // A block's words with their spaces take no more room than the block did,
    // but for the one space after the last word of the text.
    OutputBuffer output(max_carried + buffer_size + 1);

    std::size_t carried = 0;         // start of a word kept at the front of `input`
    bool inside_long_word = false;   // a jumbled word start is out; its rest passes through
    bool at_end = false;

    while (!at_end) {
        unsigned char* fresh = input.data() + carried;
        const ReadResult got = source.read({fresh, buffer_size});
        std::size_t count = got.count;
        result.read_failed = got.failed;
        at_end = got.failed || count == 0;
        if (const void* stop = std::memchr(fresh, end_of_text, count)) {
            count = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - fresh);
            at_end = true;
        }
        const std::size_t filled = carried + count;
        std::size_t position = 0;

        if (inside_long_word) {
            const std::size_t separator = kernel.find_separator(input.data(), filled);
            output.append(input.data(), separator);
            if (separator < filled || at_end) {
                output.append_space();
                inside_long_word = false;
            }
            position = separator;
        }

        const std::size_t tail = position + kernel.convert_complete_words(
            input.data() + position, filled - position, output.data(), output.size(), random);
        const std::size_t tail_length = filled - tail;
        carried = 0;
        if (at_end || tail_length >= decisive_prefix) {
            if (tail_length > 0) {
                jumble_word({input.data() + tail, tail_length}, random);
                output.append(input.data() + tail, tail_length);
                if (at_end)
                    output.append_space();
                else
                    inside_long_word = true;
            }
        } else {
            std::memmove(input.data(), input.data() + tail, tail_length);
            carried = tail_length;
        }

        if (!output.flush_to(sink)) {
            result.write_failed = true;
            break;
        }
    }
    if (!sink.close())
        result.write_failed = true;
    return result;
}

namespace {
constexpr std::array kernels{
    &scalar_kernel,
#if JUMBLE_SSE2_KERNEL
    &sse2_kernel,
#endif
};
}

std::span<const WordKernel* const> available_kernels() { return kernels; }

const WordKernel& default_kernel() { return *kernels.back(); }
