#include "word_loop.hpp"

#include <cstring>
#include <vector>

#include "jumble_word.hpp"
#include "kernels/draws.hpp"

namespace jumble {

namespace {

constexpr unsigned char end_of_text = 0x1A;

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
        : block_(block), round_(round), bytes_(4 * block + round + kernel_slack)
    {
    }

    unsigned char* data() { return bytes_.data(); }
    // Where the next byte goes, counted from data().
    std::size_t& size() { return end_; }

    void append(const unsigned char* from, std::size_t count)
    {
        std::memcpy(bytes_.data() + end_, from, count);
        end_ += count;
    }
    void append_space() { bytes_[end_++] = ' '; }

    // Writes every whole block and makes room for the next round.
    bool write_blocks(ByteSink& sink)
    {
        for (; end_ - start_ >= block_; start_ += block_)
            if (!sink.write({bytes_.data() + start_, block_}))
                return false;
        if (bytes_.size() - kernel_slack - end_ < round_) {
            std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        return true;
    }

    bool write_rest(ByteSink& sink) { return end_ == start_ || sink.write({bytes_.data() + start_, end_ - start_}); }

private:
    std::size_t block_;
    std::size_t round_;
    std::vector<unsigned char> bytes_;
    std::size_t start_ = 0; // the first byte not written yet
    std::size_t end_ = 0;
};

} // namespace

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, const WordKernel& kernel,
                               std::size_t buffer_size)
{
    ConversionResult result;
    // Room before and after the text: the kernels look at bytes just outside
    // what they convert.
    std::vector<unsigned char> input_bytes(kernel_slack + max_carried + buffer_size + kernel_slack);
    unsigned char* const input = input_bytes.data() + kernel_slack;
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
            const std::size_t separator = kernel.find_separator(input, filled);
            output.append(input, separator);
            if (separator < filled || at_end) {
                output.append_space();
                inside_long_word = false;
            }
            position = separator;
        }

        const std::size_t tail =
            position + kernel.convert_complete_words(input + position, filled - position, output.data(),
                                                     output.size(), draws);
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
