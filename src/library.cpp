// The library's calls, on the same word loop as the program.
#include <algorithm>
#include <cstring>

#include "jumble/jumble.hpp"
#include "word_loop.hpp"

namespace jumble {

namespace {

void append(std::string& out, std::span<const unsigned char> bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

std::string jumble_text(std::string_view text)
{
    std::string out;
    // A word takes its own bytes and one space: the output is at most one
    // byte longer than the text.
    out.reserve(text.size() + 1);
    WordStream stream{RandomSource()};
    while (!stream.ended()) {
        const std::span<unsigned char> space = stream.space();
        const std::size_t count = std::min(space.size(), text.size());
        std::copy_n(text.data(), count, space.data());
        text.remove_prefix(count);
        append(out, stream.convert(count, text.empty()));
    }
    return out;
}

struct Converter::State {
    WordStream stream{RandomSource()};
    // Bytes put into stream.space() and not converted yet.
    std::size_t waiting = 0;
    bool ended = false;
};

Converter::Converter() : state_(std::make_unique<State>()) {}

Converter::~Converter() = default;

Converter::Converter(Converter&&) noexcept = default;

Converter& Converter::operator=(Converter&&) noexcept = default;

bool Converter::feed(std::string_view piece, std::string& out)
{
    State& state = *state_;
    while (!state.ended && !piece.empty()) {
        const std::span<unsigned char> room = state.stream.space().subspan(state.waiting);
        const std::size_t count = std::min(room.size(), piece.size());
        std::copy_n(piece.data(), count, room.data());
        piece.remove_prefix(count);
        state.waiting += count;
        if (count == room.size()) {
            // A whole block: the kernel finds a 0x1A in it.
            append(out, state.stream.convert(state.waiting, false));
            state.waiting = 0;
            state.ended = state.stream.ended();
        } else if (std::memchr(room.data(), 0x1A, count) != nullptr) {
            // Bytes that wait for more: said at once if they end the text.
            append(out, state.stream.convert(state.waiting, true));
            state.ended = true;
        }
    }
    return state.ended;
}

void Converter::finish(std::string& out)
{
    State& state = *state_;
    if (!state.ended)
        append(out, state.stream.convert(state.waiting, true));
    state.ended = true;
}

bool Converter::ended() const noexcept { return state_->ended; }

const char* kernel_name() noexcept { return default_kernel().name; }

} // namespace jumble
