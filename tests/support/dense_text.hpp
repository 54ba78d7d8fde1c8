#pragma once

// Texts that hold as many words that take a draw as the bytes allow: the
// kernels' heaviest use of the draws.
#include <cstddef>
#include <random>
#include <string>

// The largest group of windows that a kernel makes draws ready for at once:
// 32 windows 56 bytes apart.
constexpr std::size_t largest_group_bytes = 32 * 56;

// The most words that the sparse words ahead of dense ones number: nearly the
// 512 draws that a full queue holds, so that the draws left in the queue when
// the dense words start go through every value that matters.
constexpr std::size_t most_sparse_words = 460;

// Byte `i` of word number `word`: neighbouring bytes always differ, so every
// exchange shows in the output.
inline char dense_word_byte(std::size_t word, std::size_t i)
{
    return static_cast<char>('a' + (5 * word + 3 * i) % 26);
}

// Words of `length` bytes, each followed by one space, `bytes` bytes in all
// (the last word may be cut short): with four-byte words, one every five
// bytes.
inline std::string densest_words(std::size_t length, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes);
    for (std::size_t word = 0; text.size() < bytes; ++word) {
        for (std::size_t i = 0; i < length && text.size() < bytes; ++i)
            text += dense_word_byte(word, i);
        if (text.size() < bytes)
            text += ' ';
    }
    return text;
}

// Words of four to seven bytes in random order, each followed by one
// separator of any kind, about `bytes` bytes in all.
inline std::string densest_mixed_words(std::mt19937& generator, std::size_t bytes)
{
    static const std::string separators = "\t\n\v\f\r ";
    std::uniform_int_distribution<std::size_t> length(4, 7);
    std::uniform_int_distribution<std::size_t> separator(0, separators.size() - 1);
    std::string text;
    for (std::size_t word = 0; text.size() < bytes; ++word) {
        for (std::size_t i = 0, n = length(generator); i < n; ++i)
            text += dense_word_byte(word, i);
        text += separators[separator(generator)];
    }
    return text;
}

// `count` words spread evenly over exactly `bytes` bytes, each followed by
// one space (all spaces for none); every word has at least four bytes when
// `bytes` is at least five times `count`.
inline std::string words_spread_over(std::size_t count, std::size_t bytes)
{
    std::string text(bytes, ' ');
    for (std::size_t word = 0; word < count; ++word) {
        const std::size_t start = word * bytes / count;
        const std::size_t end = (word + 1) * bytes / count - 1;
        for (std::size_t i = start; i < end; ++i)
            text[i] = dense_word_byte(word, i - start);
    }
    return text;
}

// About `bytes` bytes of runs of dense four-byte words, each run behind a
// stretch of words spread more sparsely, one more word each time: however a
// kernel groups its windows, the draws left in its queue when a group of
// dense words starts take many values, just above its reservation among
// them.
inline std::string dense_runs_behind_sparse_words(std::size_t bytes)
{
    std::string text;
    for (std::size_t count = 0; text.size() < bytes; ++count)
        text += words_spread_over(count % (most_sparse_words + 1), 2 * largest_group_bytes) +
                densest_words(4, largest_group_bytes + count * 37 % largest_group_bytes) + '\n';
    return text;
}
