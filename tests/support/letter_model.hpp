#pragma once

// The conversion by letters stated once more: words are put together from
// letters that stay letters whatever stands beside them, so the model knows
// each word's letters without segmenting anything, and jumbles them with
// its own generator and rule.
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_model.hpp"

namespace letter_model {

inline const std::string byte_order_mark = "\xEF\xBB\xBF";

// One letter each, next to any other of them: ASCII, Cyrillic, a letter
// with a combining mark, emoji with and without a modifier, a flag, and
// ill-formed bytes (none of the letters starts with a byte that could
// continue a sequence cut short).
inline const std::vector<std::string> letters = {
    "a",
    "Z",
    "7",
    ",",
    "\xD0\xB4",                         // д
    "\xD0\x96",                         // Ж
    "\xD0\xB8\xCC\x86",                 // и and a combining breve
    "e\xCC\x81",                        // e and a combining acute accent
    "\xE0\xA4\x95",                     // क
    "\xF0\x9F\x98\x80",                 // a grinning face
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", // thumbs up, medium skin tone
    "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", // a flag: two regional indicators
    "\xFF",
    "\xC0",
    "\xE2\x82", // a three-byte sequence cut short
    "\xF0\x9F", // a four-byte one
};

using Word = std::vector<std::string>;

// The rule on letter positions, as on byte positions.
inline std::string jumbled_model_word(Word word, model::Generator& generator)
{
    const std::size_t length = word.size();
    if (length >= 4) {
        const int draw = generator.next_draw();
        if (draw == 1) {
            std::swap(word[1], word[2]);
            if (length >= 7)
                std::swap(word[3], word[4]);
        } else if (length >= 6) {
            std::swap(word[2], word[3]);
        }
    }
    std::string bytes;
    for (const std::string& letter : word)
        bytes += letter;
    return bytes;
}

struct Text {
    std::string bytes;
    std::string expected;
    std::string kept; // what the model makes of it with the layout kept
};

// The letters of ASCII among them, at their front.
constexpr std::size_t ascii_letters = 4;

// Letters of two bytes, each a letter next to any other, by script: the
// stretches of words of ASCII and of one of these that the word loop may
// take as bytes.
inline const std::vector<std::vector<std::string>> two_byte_scripts = {
    {"\xD0\xB4", "\xD0\x96", "\xD1\x8F", "\xD1\x91", "\xD0\x80", "\xD1\xBF"}, // д Ж я ё Ѐ ѿ
    {"\xCE\xB1", "\xCF\x89", "\xCE\x86", "\xCF\xBF"},                         // α ω Ά Ͽ
    {"\xC3\xA9", "\xC3\xBF", "\xC4\x80", "\xC5\xBF"},                         // é ÿ Ā ſ
    {"\xD5\xA1", "\xD4\xB1"},                                                 // ա Ա
};

// A random text of `words` words and what the model makes of it: a byte
// order mark first now and then, every separator, a word now and then
// hundreds of letters long, stretches of words of ASCII alone, of ASCII
// and one script of two-byte letters with now and then any other letter,
// and sometimes an end of text inside a word.
inline Text random_letter_text(std::mt19937& generator, std::size_t words, std::uint32_t seed)
{
    static const std::string separators = "\t\n\v\f\r ";
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator); };
    model::Generator draws(seed);
    Text text;
    if (pick(4) == 0) {
        text.bytes += byte_order_mark;
        text.expected += byte_order_mark;
        text.kept += byte_order_mark;
    }
    const bool ends_early = pick(6) == 0;
    const std::size_t end_word = pick(words), end_letter = pick(8);
    std::size_t stretch_left = 0;
    enum class Stretch { ascii, script, any } stretch = Stretch::any;
    const std::vector<std::string>* script = &two_byte_scripts[0];
    const auto letter = [&] {
        switch (stretch) {
        case Stretch::ascii:
            return letters[pick(ascii_letters)];
        case Stretch::script:
            if (pick(60) == 0)
                return pick(2) == 0 ? letters[pick(letters.size())]
                                    : two_byte_scripts[pick(two_byte_scripts.size())][0];
            return pick(3) == 0 ? letters[pick(ascii_letters)] : (*script)[pick(script->size())];
        case Stretch::any:
            break;
        }
        return letters[pick(letters.size())];
    };
    for (std::size_t w = 0; w < words; ++w) {
        if (stretch_left-- == 0) {
            stretch_left = pick(40);
            stretch = static_cast<Stretch>(pick(3));
            script = &two_byte_scripts[pick(two_byte_scripts.size())];
        }
        const std::size_t kind = pick(10);
        const std::size_t length = kind < 8 ? 1 + pick(9) : kind < 9 ? 1 + pick(40) : 1 + pick(300);
        Word word;
        for (std::size_t i = 0; i < length; ++i)
            word.push_back(letter());
        if (ends_early && w == end_word) {
            word.resize(std::min(word.size(), end_letter));
            for (const std::string& letter : word)
                text.bytes += letter;
            text.bytes += "\x1A" + letters[pick(letters.size())] + " more";
            if (!word.empty()) {
                const std::string jumbled = jumbled_model_word(word, draws);
                text.expected += jumbled + ' ';
                text.kept += jumbled;
            }
            return text;
        }
        for (const std::string& letter : word)
            text.bytes += letter;
        const std::string jumbled = jumbled_model_word(word, draws);
        text.expected += jumbled + ' ';
        text.kept += jumbled;
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
            const char separator = separators[pick(separators.size())];
            text.bytes += separator;
            text.kept += separator;
        }
    }
    if (pick(3) == 0) {
        // The last word ends the text.
        text.bytes.pop_back();
        text.kept.pop_back();
    }
    return text;
}

} // namespace letter_model

namespace letter_model {

// A text whose words have their letters parted by '|', for cases written
// out by hand, and what the model makes of it: the bytes without the marks,
// and the output in either layout (a byte order mark that opens it is
// written first and is no word's). The text ends at 0x1A.
inline Text marked_letter_text(std::string_view marked, std::uint32_t seed)
{
    model::Generator draws(seed);
    Text text;
    std::string_view rest = marked.substr(0, marked.find('\x1A'));
    if (rest.substr(0, byte_order_mark.size()) == byte_order_mark) {
        text.expected = text.kept = byte_order_mark;
        rest.remove_prefix(byte_order_mark.size());
    }
    Word word{""};
    const auto end_word = [&] {
        if (word.size() > 1 || !word[0].empty()) {
            const std::string jumbled = jumbled_model_word(word, draws);
            text.expected += jumbled + ' ';
            text.kept += jumbled;
        }
        word = Word{""};
    };
    for (const char byte : rest) {
        if (model::separates(byte)) {
            end_word();
            text.kept += byte;
        } else if (byte == '|') {
            word.emplace_back();
        } else {
            word.back() += byte;
        }
    }
    end_word();
    for (const char byte : marked)
        if (byte != '|')
            text.bytes += byte;
    return text;
}

} // namespace letter_model
