#pragma once

#include <random>
#include <string>
#include <utility>

// Texts that reach every way a word can meet a buffer boundary: words from
// one byte to several hundred, runs of every separator, CR LF, the end of
// text byte, NUL, high bytes and the bytes just outside the separator range.
inline std::string random_text(std::mt19937& generator, std::size_t words)
{
    static const std::string separators = "\t\n\v\f\r ";
    static const std::string word_bytes =
        std::string("abcXYZ,.\xA0\xFF\xE9\x08\x0E\x1F\x7F\x85\x01", 17) + std::string(1, '\0');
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

// `size` bytes of random_text after `start`, without the end of text byte,
// so that all of them count.
inline std::string random_text_without_end_of_text(std::size_t size, unsigned seed, std::string start = "")
{
    std::mt19937 generator(seed);
    std::string text = std::move(start);
    while (text.size() < size)
        text += random_text(generator, 50);
    std::erase(text, '\x1A');
    text.resize(size);
    return text;
}

// English-like prose of about `bytes` bytes: words mostly of one to ten
// letters, as often as in English, with capitals after a full stop,
// punctuation on the words, lines of about 70 bytes ended by LF or CR LF,
// and paragraphs parted by an empty line.
inline std::string english_like_prose(std::mt19937& generator, std::size_t bytes)
{
    // Letters about as often as in English text.
    static const std::string letters = "eeeeeeeeeeeettttttttaaaaaaaooooooiiiiiinnnnnnsssssshhhhhrrrrrddddllllcccuuu"
                                       "mmwwffggyyppbbvkjxqz";
    // Word lengths from one to fourteen letters about as often as in English
    // text: most of two to four.
    std::discrete_distribution<std::size_t> length_less_one{3, 17, 21, 16, 11, 9, 8, 6, 4, 3, 1, 0.5, 0.3, 0.2};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    std::string text;
    std::string line_end = "\n";
    std::size_t line_start = 0;
    std::size_t lines_in_paragraph = 0;
    bool sentence_start = true;
    while (text.size() < bytes) {
        std::string word;
        for (std::size_t i = 0, n = 1 + length_less_one(generator); i < n; ++i)
            word += letters[pick(letters.size())];
        if (sentence_start)
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentence_start = false;
        const std::size_t mark = pick(100);
        if (mark < 8) {
            word += ',';
        } else if (mark < 14) {
            word += '.';
            sentence_start = true;
        } else if (mark < 15) {
            word += ";:!?"[pick(4)];
            sentence_start = word.back() == '!' || word.back() == '?';
        } else if (mark < 17) {
            word = "\"" + word + "\"";
        } else if (mark < 18) {
            word = "(" + word + ")";
        } else if (mark < 20) {
            word += '-';
            for (std::size_t i = 0, n = 2 + pick(6); i < n; ++i)
                word += letters[pick(letters.size())];
        } else if (mark < 22) {
            word += "'s";
        }
        if (text.size() > line_start && text.size() - line_start + word.size() > 70) {
            text.pop_back(); // the space after the line's last word
            text += line_end;
            if (++lines_in_paragraph >= 3 + pick(6)) {
                text += line_end;
                lines_in_paragraph = 0;
                line_end = pick(4) == 0 ? "\r\n" : "\n";
            }
            line_start = text.size();
        }
        text += word;
        text += ' ';
    }
    return text;
}

// Texts of every byte value: words of any bytes but the separators and
// 0x1A, from one byte to tens of thousands, between runs of any separators,
// and now and then one 0x1A that ends the text early.
inline std::string random_byte_text(std::mt19937& generator, std::size_t words)
{
    static const std::string separators = "\t\n\v\f\r ";
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    std::string text;
    for (std::size_t w = 0; w < words; ++w) {
        const std::size_t kind = pick(20);
        const std::size_t length = kind < 14 ? 1 + pick(10) : kind < 19 ? 1 + pick(100) : 1 + pick(30000);
        for (std::size_t i = 0; i < length; ++i) {
            char byte;
            do
                byte = static_cast<char>(pick(256));
            while (byte == '\x1A' || separators.find(byte) != std::string::npos);
            text += byte;
        }
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i)
            text += separators[pick(separators.size())];
    }
    if (pick(4) == 0)
        text.pop_back(); // may end inside a word
    if (pick(6) == 0)
        text.insert(pick(text.size() + 1), 1, '\x1A');
    return text;
}
