#pragma once

#include <random>
#include <string>

// Texts that reach every way a word can meet a buffer boundary: words from
// one byte to several hundred, runs of every separator, CR LF, the end of
// text byte, NUL, high bytes and the bytes just outside the separator range.
inline std::string random_text(std::mt19937& generator, std::size_t words)
{
    static const std::string separators = "\t\n\v\f\r ";
    static const std::string word_bytes = std::string("abcXYZ,.\xA0\xFF\xE9\x08\x0E\x1F\x7F\x85\x01", 17) +
                                          std::string(1, '\0');
    std::string text;
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    if (pick(2) == 0)
        text += separators[pick(separators.size())];
    for (std::size_t w = 0; w < words; ++w) {
        const std::size_t kind = pick(10);
        const std::size_t length = kind < 7 ? 1 + pick(9) : kind < 9 ? 1 + pick(40) : 1 + pick(600);
        for (std::size_t i = 0; i < length; ++i)
            text += word_bytes[pick(word_bytes.size())];
        const std::size_t gap = pick(10);
        if (gap < 6)
            text += ' ';
        else if (gap < 8)
            text += "\r\n";
        else
            for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i)
                text += separators[pick(separators.size())];
    }
    if (pick(4) == 0)
        text.pop_back(); // may end inside a word
    if (pick(8) == 0)
        text.insert(pick(text.size() + 1), 1, '\x1A');
    return text;
}
