#include "word_loop.hpp"

#include <cstring>
#include <memory>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"

namespace jumble {

namespace {

// The longest start of a word that waits in the buffer for its next bytes:
// from decisive_prefix bytes on the word is jumbled at once and the rest
// passes straight through.
constexpr std::size_t max_carried = decisive_prefix - 1;

// Gathers the output and writes it in whole blocks, which a file takes
// faster than pieces of varying size. Each round appends at most `round`
// bytes; what is left of a block moves to the front only when the room
// behind it runs out, every few blocks.
class BlockWriter {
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

    // Writes every whole block and makes room for the next round.
    bool write_blocks(ByteSink& sink)
    {
        for (; end_ - start_ >= block_; start_ += block_)
            if (!sink.write({bytes_.get() + start_, block_}))
                return false;
        if (capacity_ - kernel_slack - end_ < round_) {
            std::memmove(bytes_.get(), bytes_.get() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        return true;
    }

    bool write_rest(ByteSink& sink) { return end_ == start_ || sink.write({bytes_.get() + start_, end_ - start_}); }

private:
    std::size_t block_;
    std::size_t round_;
    std::size_t capacity_;
    // Not filled when allocated: a small text touches only the pages it uses.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t start_ = 0; // the first byte not written yet
    std::size_t end_ = 0;
};

} // namespace

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, const WordKernel& kernel,
                               std::size_t buffer_size)
{
    ConversionResult result;
    // Room before and after the text: the kernels look at bytes just outside
    // what they convert. Not filled when allocated, so that a small text
    // touches only the pages it uses; the room before is cleared once, the
    // room after the text on every read.
    const auto input_bytes =
        std::make_unique_for_overwrite<unsigned char[]>(kernel_slack + max_carried + buffer_size + kernel_slack);
    std::memset(input_bytes.get(), 0, kernel_slack);
    unsigned char* const input = input_bytes.get() + kernel_slack;
    // A round's words with their spaces take no more room than its text, but
    // for a space after a long word and one after the last word.
    BlockWriter output(buffer_size, max_carried + buffer_size + 2);
    DrawQueue draws(random);

    std::size_t carried = 0;       // start of a word kept at the front of `input`
    bool inside_long_word = false; // a jumbled word start is out; its rest passes through
    bool at_end = false;

    while (!at_end) {
        unsigned char* fresh = input + carried;
        const ReadResult got = source.read({fresh, buffer_size});
        result.read_failed = got.failed;
        at_end = got.failed || got.count == 0;
        std::size_t filled = carried + got.count;
        std::memset(input + filled, 0, kernel_slack);
        std::size_t position = 0;

        if (inside_long_word) {
            // An end_of_text that ends the word is the kernel's to find next.
            const std::size_t word_end = kernel.find_word_end(input, filled);
            output.append(input, word_end);
            if (word_end < filled || at_end) {
                output.append_space();
                inside_long_word = false;
            }
            position = word_end;
        }

        std::size_t tail = kernel.convert_complete_words(input + position, filled - position, output.data(),
                                                         output.size(), draws);
        if (tail == end_of_text_inside) {
            // The kernel only tells that the byte is there: the text ends at
            // it, once per run, so finding it is left to memchr.
            const auto* stop = static_cast<const unsigned char*>(std::memchr(input + position, end_of_text, filled - position));
            filled = static_cast<std::size_t>(stop - input);
            at_end = true;
            tail = kernel.convert_complete_words(input + position, filled - position, output.data(), output.size(),
                                                 draws);
        }
        tail += position;
        const std::size_t tail_length = filled - tail;
        carried = 0;
        if (at_end || tail_length >= decisive_prefix) {
            if (tail_length > 0) {
                if (tail_length >= 4)
                    exchange_bytes({input + tail, tail_length}, take_draw(draws));
                output.append(input + tail, tail_length);
                if (at_end)
                    output.append_space();
                else
                    inside_long_word = true;
            }
        } else {
            std::memmove(input, input + tail, tail_length);
            carried = tail_length;
        }

        if (!output.write_blocks(sink)) {
            result.write_failed = true;
            break;
        }
    }
    if (!result.write_failed && !output.write_rest(sink))
        result.write_failed = true;
    if (!sink.close())
        result.write_failed = true;
    return result;
}

} // namespace jumble
