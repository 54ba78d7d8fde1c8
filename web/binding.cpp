// The C++ side of jumble.js: plain functions that the module calls with
// pointers into the wasm memory, on the library's public header alone.
#include <emscripten/emscripten.h>
#include <jumble/jumble.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

// A converter and the output of its last call, which the module copies out
// before the next one.
struct ConverterWithOutput {
    jumble::Converter converter;
    std::string output;
};

std::string_view text_at(const char* bytes, std::size_t size) { return {bytes, size}; }

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE ConverterWithOutput* jumble_converter_new() { return new ConverterWithOutput; }

EMSCRIPTEN_KEEPALIVE void jumble_converter_delete(ConverterWithOutput* converter) { delete converter; }

// Converts the next piece; its output replaces that of the call before.
// Returns whether the text has ended.
EMSCRIPTEN_KEEPALIVE bool jumble_converter_feed(ConverterWithOutput* converter, const char* piece, std::size_t size)
{
    converter->output.clear();
    return converter->converter.feed(text_at(piece, size), converter->output);
}

EMSCRIPTEN_KEEPALIVE void jumble_converter_finish(ConverterWithOutput* converter)
{
    converter->output.clear();
    converter->converter.finish(converter->output);
}

EMSCRIPTEN_KEEPALIVE const char* jumble_converter_output(const ConverterWithOutput* converter)
{
    return converter->output.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t jumble_converter_output_size(const ConverterWithOutput* converter)
{
    return converter->output.size();
}

// The whole conversion of a text, in a string that jumble_string_delete
// gives back.
EMSCRIPTEN_KEEPALIVE std::string* jumble_text_new(const char* text, std::size_t size)
{
    return new std::string(jumble::jumble_text(text_at(text, size)));
}

EMSCRIPTEN_KEEPALIVE const char* jumble_string_data(const std::string* text) { return text->data(); }

EMSCRIPTEN_KEEPALIVE std::size_t jumble_string_size(const std::string* text) { return text->size(); }

EMSCRIPTEN_KEEPALIVE void jumble_string_delete(std::string* text) { delete text; }

EMSCRIPTEN_KEEPALIVE const char* jumble_kernel_name() { return jumble::kernel_name(); }

// A copy from one place in the wasm memory to another: what the benchmark
// sets against the conversion, which moves the bytes as often.
EMSCRIPTEN_KEEPALIVE void jumble_copy(char* to, const char* from, std::size_t size)
{
    std::copy(from, from + size, to);
}
}
