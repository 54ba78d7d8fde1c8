#pragma once

// The conversion stated once more, independently of the program: its own
// separator set, its own generator and its own rule, so that a fault in the
// program's cannot move the model along with it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace model {

// Tab, line feed, vertical tab, form feed, carriage return, space.
constexpr std::array<unsigned char, 6> separator_bytes{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20};

inline bool separates(char byte)
{
    return std::find(separator_bytes.begin(), separator_bytes.end(), static_cast<unsigned char>(byte)) !=
           separator_bytes.end();
}

// The generator in 32-bit halves: multiplier 0x0000015A00004E35, increment
// 1, started by the 32-bit step low = seed * 0x015A4E35 + 1 with high = 0.
class Generator {
public:
    explicit Generator(std::uint32_t seed = 1) : low_(seed * 0x015A4E35u + 1u) {}

    // The lowest bit of the next value: bit 0 of the new high word.
    int next_draw()
    {
        const std::uint64_t low_product = std::uint64_t{low_} * 0x4E35u;
        const std::uint32_t low_sum = static_cast<std::uint32_t>(low_product) + 1u;
        const std::uint32_t carry = low_sum == 0 ? 1u : 0u;
        high_ = high_ * 0x4E35u + low_ * 0x015Au + static_cast<std::uint32_t>(low_product >> 32) + carry;
        low_ = low_sum;
        return static_cast<int>(high_ & 1u);
    }

private:
    std::uint32_t low_;
    std::uint32_t high_ = 0;
};

// Positions whose bytes change places, as pairs (i, i + 1), in order.
inline std::string jumbled(std::string word, Generator& generator)
{
    const std::size_t length = word.size();
    if (length <= 3)
        return word;
    const int draw = generator.next_draw();
    const auto exchange = [&word](std::size_t i) { std::swap(word[i], word[i + 1]); };
    if (draw == 1) {
        exchange(1);
        if (length >= 7)
            exchange(3);
    } else if (length >= 6) {
        exchange(2);
    }
    return word;
}

} // namespace model

// The whole text at once: cut at 0x1A, split into words at the separators,
// each word jumbled and followed by one space.
inline std::string jumble_text_model(std::string_view text, std::uint32_t seed = 1)
{
    text = text.substr(0, text.find('\x1A'));
    model::Generator generator(seed);
    std::string result;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !model::separates(text[i])) {
            word += text[i];
        } else if (!word.empty()) {
            result += model::jumbled(word, generator);
            result += ' ';
            word.clear();
        }
    }
    return result;
}

// The words of the text cut at 0x1A, each followed by one space, none
// jumbled: what jumbling a text twice gives, since each exchange undoes
// itself and the second pass meets the same words in the same order.
inline std::string words_model(std::string_view text)
{
    text = text.substr(0, text.find('\x1A'));
    std::string result;
    bool in_word = false;
    for (const char byte : text) {
        if (!model::separates(byte)) {
            result += byte;
            in_word = true;
        } else if (in_word) {
            result += ' ';
            in_word = false;
        }
    }
    if (in_word)
        result += ' ';
    return result;
}

// The same with the layout kept: every separator byte as it was, and no
// space added.
inline std::string jumble_text_kept_model(std::string_view text, std::uint32_t seed = 1)
{
    text = text.substr(0, text.find('\x1A'));
    model::Generator generator(seed);
    std::string result;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !model::separates(text[i])) {
            word += text[i];
            continue;
        }
        result += model::jumbled(word, generator);
        word.clear();
        if (i < text.size())
            result += text[i];
    }
    return result;
}
