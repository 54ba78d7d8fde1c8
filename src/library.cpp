// The library's calls, on the same word loop as the program.
#include "jumble/jumble.hpp"

#include <stdexcept>

#include "unicode/tables.hpp"
#include "word_loop.hpp"

namespace jumble {

namespace {

// The span views the caller's bytes without copying them, so it must not outlive `text`.
std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

} // namespace

std::string jumble_text(std::string_view text, Options options)
{
    std::string out;
    // A word takes its own bytes and one space: the output is at most one
    // byte longer than the text; the kernel writes a little past it.
    out.reserve(text.size() + 1 + kernel_slack);
    // The whole text goes in as one piece marked as the last, so a final word with no separator
    // after it is converted too.
    WordStream stream{RandomSource(options.seed), options.unit, default_kernel(), default_buffer_size, options.layout};
    stream.convert_piece(bytes_of(text), true, out);
    return out;
}

// For an empty text that is 0 + 1 + 128, so at least 129 bytes.
static_assert(jumble_text_bound(0) >= 1 + kernel_slack, "the bound leaves the kernel its slack");

std::size_t jumble_text_into(std::string_view text, std::span<char> out, Options options)
{
    // Checked before the stream exists, so a call that throws here has written nothing to `out`.
    if (out.size() < jumble_text_bound(text.size()))
        throw std::length_error("jumble_text_into: the output buffer is smaller than jumble_text_bound");
    WordStream stream{RandomSource(options.seed), options.unit, default_kernel(), default_buffer_size, options.layout};
    return stream.convert_piece(bytes_of(text), true, {reinterpret_cast<unsigned char*>(out.data()), out.size()});
}

// Lives as long as the converter, so that a word cut between two pieces can be carried from one
// call to the next.
struct Converter::State {
    explicit State(const Options& options)
            : stream(RandomSource(options.seed), options.unit, default_kernel(), default_buffer_size, options.layout)
    {
    }

    // Runs a call of the stream's; one that throws breaks the converter.
    template <class Call>
    void run(Call call)
    {
        if (broken)
            throw std::logic_error("jumble::Converter: an earlier call failed, so output would be missing; "
                                   "start a new converter");
        try {
            call();
        } catch (...) {
            // The stream may have taken in part of a piece whose output never reached the caller,
            // so each later feed or finish throws.
            broken = true;
            throw;
        }
    }

    WordStream stream;
    // Set once the stream reports its end or finish() succeeds; from then on feed() and finish()
    // add nothing to the output.
    bool ended = false;
    bool broken = false;
};

Converter::Converter(Options options) : state_(std::make_unique<State>(options)) {}

Converter::~Converter() = default;

// Leaves the source with a null state_: it may then only be destroyed or assigned to.
Converter::Converter(Converter&&) noexcept = default;

Converter& Converter::operator=(Converter&&) noexcept = default;

bool Converter::feed(std::string_view piece, std::string& out)
{
    State& state = *state_;
    state.run([&] {
        if (!state.ended) {
            state.stream.convert_piece(bytes_of(piece), false, out);
            state.ended = state.stream.ended();
        }
    });
    return state.ended;
}

void Converter::finish(std::string& out)
{
    State& state = *state_;
    state.run([&] {
        // An empty last piece ends the word that the earlier pieces left open.
        if (!state.ended)
            state.stream.convert_piece({}, true, out);
        state.ended = true;
    });
}

// Does not go through run(), so it still answers after a failed call.
bool Converter::ended() const noexcept { return state_->ended; }

const char* unicode_version() noexcept { return unicode::version; }

const char* kernel_name() noexcept { return default_kernel().name; }

} // namespace jumble
