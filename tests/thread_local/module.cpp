// A module that a C program loads with dlopen, as an interpreter loads a
// native extension, so that the C++ library comes in after the process
// started: its thread-local data is then allocated on each thread's first
// touch. Converts texts on the helpers.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "jumble/jumble.hpp"

// 0: converted as jumble_text converts each text; 1: a wrong output;
// 2: std::bad_alloc.
extern "C" __attribute__((visibility("default"))) int convert_texts()
{
    try {
        std::string words;
        for (std::size_t at = 0; at < 64; ++at)
            words += "abcdefg hijklmn ";
        const std::vector<std::string_view> texts(2000, words);
        const std::vector<std::string> outputs = jumble::jumble_texts(texts);
        return outputs.back() == jumble::jumble_text(words) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}
