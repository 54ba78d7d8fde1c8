// The C++ side of jumble.js: plain functions that the module calls with
// pointers into the wasm memory, on the library's public header alone.
// Nothing here lets an exception out: each call reports a failure in its
// result, and jumble.js turns it into a JavaScript error.
#include <emscripten/emscripten.h>
#include <jumble/jumble.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The units and layouts as jumble.js numbers them.
jumble::Options options_of(int unit, std::uint32_t seed, int layout)
{
    return {unit == 1 ? jumble::Unit::letters : jumble::Unit::bytes, seed,
            layout == 1 ? jumble::Layout::kept : jumble::Layout::words};
}

// What a converter call returns besides its output.
enum ConverterStatus : int {
    going_on = 0,
    ended = 1,
    out_of_memory = -1,
    // A call before failed, so the converter would leave output out.
    broken = -2,
};

// The output of the last converter call, which jumble.js copies out before
// the next one. One for every converter, as the module runs on one thread:
// a converter dropped unfreed then holds only its own small state.
std::string last_output;

// Beyond this the output's memory is given back once it has been copied
// out, so that one large piece does not keep its room for good.
constexpr std::size_t kept_output_capacity = std::size_t{16} << 20;

template <typename Call>
int converter_call(Call call)
{
    last_output.clear();
    try {
        return call() ? ended : going_on;
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (const std::logic_error&) {
        return broken;
    }
}

} // namespace

extern "C" {

// A new converter, or null when memory ran out.
EMSCRIPTEN_KEEPALIVE jumble::Converter* jumble_converter_new(int unit, std::uint32_t seed, int layout)
{
    try {
        return new jumble::Converter(options_of(unit, seed, layout));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void jumble_converter_delete(jumble::Converter* converter) { delete converter; }

// Converts the next piece into the last output.
EMSCRIPTEN_KEEPALIVE int jumble_converter_feed(jumble::Converter* converter, const char* piece, std::size_t size)
{
    return converter_call([&] { return converter->feed(std::string_view(piece, size), last_output); });
}

// Ends the text, with the rest of the output in the last output.
EMSCRIPTEN_KEEPALIVE int jumble_converter_finish(jumble::Converter* converter)
{
    return converter_call([&] {
        converter->finish(last_output);
        return true;
    });
}

EMSCRIPTEN_KEEPALIVE const char* jumble_output_data() { return last_output.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t jumble_output_size() { return last_output.size(); }

// Called once the last output has been copied out.
EMSCRIPTEN_KEEPALIVE void jumble_output_taken()
{
    if (last_output.capacity() > kept_output_capacity)
        std::string().swap(last_output);
    else
        last_output.clear();
}

// The whole conversion of a text into `out`, which has room for
// jumble::jumble_text_bound(size) bytes: returns the output's size, or
// SIZE_MAX when memory ran out.
EMSCRIPTEN_KEEPALIVE std::size_t jumble_text_into(const char* text, std::size_t size, char* out, std::size_t room,
                                                  int unit, std::uint32_t seed, int layout)
{
    try {
        return jumble::jumble_text_into(std::string_view(text, size), {out, room}, options_of(unit, seed, layout));
    } catch (const std::bad_alloc&) {
        return SIZE_MAX;
    }
}

EMSCRIPTEN_KEEPALIVE const char* jumble_kernel_name() { return jumble::kernel_name(); }

EMSCRIPTEN_KEEPALIVE const char* jumble_unicode_version() { return jumble::unicode_version(); }

// A copy from one place in the wasm memory to another: what the benchmark
// sets against the conversion, which moves the bytes as often.
EMSCRIPTEN_KEEPALIVE void jumble_copy(char* to, const char* from, std::size_t size)
{
    std::copy(from, from + size, to);
}
}
