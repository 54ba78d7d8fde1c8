#include "word_loop.hpp"

#include <algorithm>
#include <cstring>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"

namespace jumble {

namespace {

// The longest start of a word that waits in the buffer for its next bytes:
// from decisive_prefix bytes on the word is jumbled at once and the rest
// passes straight through.
constexpr std::size_t max_carried = decisive_prefix - 1;

} // namespace

// Gathers the output and hands it out in whole blocks, which a file takes
// faster than pieces of varying size. Each round appends at most `round`
// bytes; what is left of a block moves to the front only when the room
// behind it runs out, every few blocks.
class WordStream::BlockWriter {
public:
    BlockWriter(std::size_t block, std::size_t round)
            : block_(block), round_(round), capacity_(4 * block + round + kernel_slack),
              bytes_(std::make_unique_for_overwrite<unsigned char[]>(capacity_))
    {
    }

    unsigned char* data() { return bytes_.get(); }
    // Where the next byte goes, counted from data().
    std::size_t& size() { return end_; }

    void append(const unsigned char* from, std::size_t count)
    {
        std::memcpy(bytes_.get() + end_, from, count);
        end_ += count;
    }
    void append_space() { bytes_[end_++] = ' '; }

    // Makes room for the next round, once what was handed out is gone.
    void make_room()
    {
        if (capacity_ - kernel_slack - end_ < round_) {
            std::memmove(bytes_.get(), bytes_.get() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
    }

    // Hands out the whole blocks not handed out yet, or with `everything`
    // all that is left.
    std::span<const unsigned char> hand_out(bool everything)
    {
        const std::size_t waiting = end_ - start_;
        const std::size_t count = everything ? waiting : waiting - waiting % block_;
        const std::span<const unsigned char> out{bytes_.get() + start_, count};
        start_ += count;
        return out;
    }

private:
    std::size_t block_;
    std::size_t round_;
    std::size_t capacity_;
    // Not filled when allocated: a small text touches only the pages it uses.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t start_ = 0; // the first byte not handed out yet
    std::size_t end_ = 0;
};

WordStream::WordStream(const RandomSource& random, const WordKernel& kernel, std::size_t buffer_size)
        : kernel_(kernel), buffer_size_(buffer_size),
          // Room before and after the text: the kernels look at bytes just
          // outside what they convert. Not filled when allocated, so that a small
          // text touches only the pages it uses; the room before is cleared
          // once, the room after the text on every round.
          input_bytes_(
              std::make_unique_for_overwrite<unsigned char[]>(kernel_slack + max_carried + buffer_size + kernel_slack)),
          input_(input_bytes_.get() + kernel_slack),
          // A round's words with their spaces take no more room than its text,
          // but for a space after a long word and one after the last word.
          output_(std::make_unique<BlockWriter>(buffer_size, max_carried + buffer_size + 2)), draws_(random)
{
    std::memset(input_bytes_.get(), 0, kernel_slack);
}

WordStream::~WordStream() = default;

std::span<const unsigned char> WordStream::convert(std::size_t count, bool last)
{
    BlockWriter& output = *output_;
    unsigned char* const input = input_;
    output.make_room();
    ended_ = last;
    std::size_t filled = carried_ + count;
    std::memset(input + filled, 0, kernel_slack);
    std::size_t position = 0;

    if (inside_long_word_) {
        // An end_of_text that ends the word is the kernel's to find next.
        const std::size_t word_end = kernel_.find_word_end(input, filled);
        output.append(input, word_end);
        if (word_end < filled || ended_) {
            output.append_space();
            inside_long_word_ = false;
        }
        position = word_end;
    }

    std::size_t tail =
        kernel_.convert_complete_words(input + position, filled - position, output.data(), output.size(), draws_);
    if (tail == end_of_text_inside) {
        // The kernel only tells that the byte is there: the text ends at it,
        // once per run, so finding it is left to memchr.
        const auto* stop =
            static_cast<const unsigned char*>(std::memchr(input + position, end_of_text, filled - position));
        filled = static_cast<std::size_t>(stop - input);
        ended_ = true;
        tail =
            kernel_.convert_complete_words(input + position, filled - position, output.data(), output.size(), draws_);
    }
    tail += position;
    // The word that runs to the end, which no window of the kernel's went
    // over: most often a few bytes, a whole block inside a long word.
    if (const void* stop = std::memchr(input + tail, end_of_text, filled - tail)) {
        filled = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - input);
        ended_ = true;
    }
    const std::size_t tail_length = filled - tail;
    carried_ = 0;
    if (ended_ || tail_length >= decisive_prefix) {
        if (tail_length > 0) {
            if (tail_length >= 4)
                exchange_bytes({input + tail, tail_length}, take_draw(draws_));
            output.append(input + tail, tail_length);
            if (ended_)
                output.append_space();
            else
                inside_long_word_ = true;
        }
    } else {
        std::memmove(input, input + tail, tail_length);
        carried_ = tail_length;
    }
    return output.hand_out(ended_);
}

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, const WordKernel& kernel,
                               std::size_t buffer_size)
{
    ConversionResult result;
    WordStream stream(random, kernel, buffer_size);
    while (!stream.ended()) {
        const ReadResult got = source.read(stream.space());
        result.read_failed = got.failed;
        const std::span<const unsigned char> ready = stream.convert(got.count, got.failed || got.count == 0);
        for (std::size_t written = 0; written < ready.size() && !result.write_failed; written += buffer_size)
            result.write_failed = !sink.write(ready.subspan(written, std::min(buffer_size, ready.size() - written)));
        if (result.write_failed)
            break;
    }
    if (!sink.close())
        result.write_failed = true;
    return result;
}

} // namespace jumble
