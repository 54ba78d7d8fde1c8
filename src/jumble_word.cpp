#include "jumble_word.hpp"

#include <utility>

void jumble_word(Word word, RandomSource& source)
{
    const std::size_t length = word.size();
    if (length < 4)
        return;
    const bool first_way = source.draw_below(2) == 1;
    if (first_way) {
        std::swap(word[1], word[2]);
        if (length >= 7)
            std::swap(word[3], word[4]);
    } else if (length >= 6) {
        std::swap(word[2], word[3]);
    }
}
