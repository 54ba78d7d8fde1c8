#pragma once

#include <string>
#include <string_view>

#include "jumble_word.hpp"
#include "random_source.hpp"

// The conversion in its plainest form: the whole text at once, cut into
// words by the separator bytes, each jumbled and followed by one space.
inline std::string jumble_text_model(std::string_view text)
{
    text = text.substr(0, text.find('\x1A'));
    RandomSource source;
    std::string result;
    std::size_t position = 0;
    while (position < text.size()) {
        if (is_separator(static_cast<unsigned char>(text[position]))) {
            ++position;
            continue;
        }
        std::string word;
        while (position < text.size() && !is_separator(static_cast<unsigned char>(text[position])))
            word += text[position++];
        jumble_word({reinterpret_cast<unsigned char*>(word.data()), word.size()}, source);
        result += word;
        result += ' ';
    }
    return result;
}
