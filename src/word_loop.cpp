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

// How much of a long word is looked at before it is copied: a piece that
// stays in the first-level cache.
constexpr std::size_t passing_piece = 16 * 1024;

// Bytes that are not filled when allocated, as make_unique_for_overwrite
// gives them; the libc++ of emscripten has no such call.
std::unique_ptr<unsigned char[]> unfilled_bytes(std::size_t count)
{
    return std::unique_ptr<unsigned char[]>(new unsigned char[count]);
}

} // namespace

// Gathers the output and hands it out in whole blocks, which a file takes
// faster than pieces of varying size. Each round appends at most `round`
// bytes; what is left of a block moves to the front only when the room
// behind it runs out, every few blocks.
class WordStream::BlockWriter {
public:
    BlockWriter(std::size_t block, std::size_t round)
            : block_(block), round_(round), capacity_(4 * block + round + kernel_slack),
              bytes_(unfilled_bytes(capacity_))
    {
    }

    // Room for `most` bytes and the kernel's slack; make_room() has made it.
    unsigned char* room(std::size_t /*most*/) { return bytes_.get() + end_; }
    void commit(std::size_t count) { end_ += count; }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        unsigned char* const to = bytes_.get() + end_;
        std::memcpy(to, from, count);
        end_ += count;
        return to;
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

// Writes the output at the end of the caller's string, the kernel's included.
class WordStream::StringWriter {
public:
    explicit StringWriter(std::string& out) : out_(out) {}

    // The string grows by the room and the slack for the kernel to write
    // into (std::string has no way to grow without filling), then shrinks
    // back to what it wrote.
    unsigned char* room(std::size_t most)
    {
        start_ = out_.size();
        out_.resize(start_ + most + kernel_slack);
        return reinterpret_cast<unsigned char*>(out_.data()) + start_;
    }
    void commit(std::size_t count) { out_.resize(start_ + count); }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        const std::size_t at = out_.size();
        out_.append(reinterpret_cast<const char*>(from), count);
        return reinterpret_cast<unsigned char*>(out_.data()) + at;
    }
    void append_space() { out_.push_back(' '); }

private:
    std::string& out_;
    std::size_t start_ = 0;
};

// Writes the output into memory of the caller's that has room for all of
// it and the kernel's slack.
class WordStream::MemoryWriter {
public:
    explicit MemoryWriter(std::span<unsigned char> out) : out_(out) {}

    unsigned char* room(std::size_t /*most*/) { return out_.data() + size_; }
    void commit(std::size_t count) { size_ += count; }

    // Returns where the bytes went.
    unsigned char* append(const unsigned char* from, std::size_t count)
    {
        unsigned char* const to = out_.data() + size_;
        std::memcpy(to, from, count);
        size_ += count;
        return to;
    }
    void append_space() { out_[size_++] = ' '; }

    std::size_t size() const { return size_; }

private:
    std::span<unsigned char> out_;
    std::size_t size_ = 0;
};

WordStream::WordStream(const RandomSource& random, Unit unit, const WordKernel& kernel, std::size_t buffer_size)
        : unit_(unit), kernel_(kernel), buffer_size_(buffer_size),
          // Room before and after the text: the kernels look at bytes just
          // outside what they convert. Not filled when allocated, so that a small
          // text touches only the pages it uses; the room before is cleared
          // once, the room after the text on every round.
          input_bytes_(unfilled_bytes(kernel_slack + max_carried + buffer_size + kernel_slack)),
          input_(input_bytes_.get() + kernel_slack),
          // A round's words with their spaces take no more room than its text,
          // but for a space after a long word and one after the last word.
          output_(std::make_unique<BlockWriter>(buffer_size, max_carried + buffer_size + 2)), draws_(random)
{
    std::memset(input_bytes_.get(), 0, kernel_slack);
}

WordStream::~WordStream() = default;

template <class Output>
std::size_t WordStream::convert_range(const unsigned char* in, std::size_t size, Output& output)
{
    std::size_t position = 0;
    if (inside_long_word_) {
        // An end_of_text that ends the word is the kernel's to find next.
        // Found a piece at a time, so that the copy reads from the cache.
        std::size_t word_end = 0;
        while (word_end < size) {
            const std::size_t piece = std::min(passing_piece, size - word_end);
            const std::size_t found = kernel_.find_word_end(in + word_end, piece);
            output.append(in + word_end, found);
            word_end += found;
            if (found < piece)
                break;
        }
        if (word_end < size || ended_) {
            output.append_space();
            inside_long_word_ = false;
        }
        position = word_end;
    }

    // The words and their spaces take no more room than their text.
    unsigned char* const out = output.room(size - position);
    std::size_t out_size = 0;
    std::size_t tail = kernel_.convert_complete_words(in + position, size - position, out, out_size, draws_);
    if (tail == end_of_text_inside) {
        // The kernel only tells that the byte is there: the text ends at it,
        // once per run, so finding it is left to memchr.
        const auto* stop = static_cast<const unsigned char*>(std::memchr(in + position, end_of_text, size - position));
        size = static_cast<std::size_t>(stop - in);
        ended_ = true;
        tail = kernel_.convert_complete_words(in + position, size - position, out, out_size, draws_);
    }
    output.commit(out_size);
    tail += position;
    // The word that runs to the end, which no window of the kernel's went
    // over: most often a few bytes, a whole block inside a long word.
    if (const void* stop = std::memchr(in + tail, end_of_text, size - tail)) {
        size = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - in);
        ended_ = true;
    }
    const std::size_t tail_length = size - tail;
    if (!ended_ && tail_length < decisive_prefix)
        return tail_length;
    if (tail_length > 0) {
        // Exchanged where it went: the text itself may be the caller's.
        unsigned char* const word = output.append(in + tail, tail_length);
        if (tail_length >= 4)
            exchange_bytes({word, std::min(tail_length, decisive_prefix)}, take_draw(draws_));
        if (ended_)
            output.append_space();
        else
            inside_long_word_ = true;
    }
    return 0;
}

template <class Output>
void WordStream::convert_waiting(Output& output)
{
    std::memset(input_ + waiting_, 0, kernel_slack);
    const std::size_t carried = convert_range(input_, waiting_, output);
    std::memmove(input_, input_ + waiting_ - carried, carried);
    waiting_ = carried;
}

std::span<const unsigned char> WordStream::convert(std::size_t count, bool last)
{
    output_->make_room();
    ended_ = last;
    waiting_ += count;
    convert_waiting(*output_);
    return output_->hand_out(ended_);
}

template <class Output>
void WordStream::gather(std::span<const unsigned char> bytes, Output& output)
{
    while (!ended_ && !bytes.empty()) {
        const std::size_t room = max_carried + buffer_size_ - waiting_;
        const std::size_t count = std::min(room, bytes.size());
        std::memcpy(input_ + waiting_, bytes.data(), count);
        const bool holds_end = std::memchr(input_ + waiting_, end_of_text, count) != nullptr;
        waiting_ += count;
        bytes = bytes.subspan(count);
        ended_ = holds_end;
        if (count == room || holds_end)
            convert_waiting(output);
    }
}

namespace {

// The first bytes of a large piece go through the buffer, so that the part
// converted in place has kernel_slack bytes of the piece before it, even
// from the start of a word carried over.
constexpr std::size_t in_place_start = kernel_slack + max_carried;

// Below this a piece is cheaper to copy than to convert in three parts.
constexpr std::size_t in_place_minimum = 16 * 1024;

} // namespace

template <class Output>
void WordStream::convert_piece_into(std::span<const unsigned char> piece, bool last, Output& output)
{
    if (piece.size() >= in_place_minimum) {
        gather(piece.first(in_place_start), output);
        if (!ended_)
            convert_waiting(output);
        if (!ended_) {
            // The word start that waits lies in the piece too.
            std::size_t start = in_place_start - waiting_;
            waiting_ = 0;
            const std::size_t end = piece.size() - kernel_slack;
            // Rounds of a buffer each, so that the output is still in the
            // cache when the kernel writes over its filling.
            while (!ended_ && end - start >= decisive_prefix) {
                const std::size_t round_end = std::min(start + buffer_size_, end);
                start = round_end - convert_range(piece.data() + start, round_end - start, output);
            }
            piece = piece.subspan(start);
        }
    }
    gather(piece, output);
    if (last && !ended_) {
        ended_ = true;
        convert_waiting(output);
    }
}

void WordStream::convert_piece(std::span<const unsigned char> piece, bool last, std::string& out)
{
    StringWriter output(out);
    convert_piece_into(piece, last, output);
}

std::size_t WordStream::convert_piece(std::span<const unsigned char> piece, bool last, std::span<unsigned char> out)
{
    MemoryWriter output(out);
    convert_piece_into(piece, last, output);
    return output.size();
}

ConversionResult convert_words(ByteSource& source, ByteSink& sink, RandomSource random, Unit unit,
                               const WordKernel& kernel, std::size_t buffer_size)
{
    ConversionResult result;
    WordStream stream(random, unit, kernel, buffer_size);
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
