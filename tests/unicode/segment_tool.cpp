// Reads texts from standard input, one a line in hexadecimal bytes, and
// writes for each a line with the byte offsets where its letters start.
// It finds them three ways, which must agree, or else it writes where they
// differ instead: the whole text at once, its first seven letters alone,
// and a scanner fed one byte at a time that drops the bytes of the letters
// it has found.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "letters.hpp"

namespace {

std::vector<std::size_t> starts_byte_at_a_time(const std::vector<unsigned char>& text)
{
    std::vector<std::size_t> found;
    jumble::LetterScanner scanner;
    std::vector<unsigned char> held;
    std::size_t dropped = 0;
    for (std::size_t end = 1; end <= text.size(); ++end) {
        held.push_back(text[end - 1]);
        jumble::LetterStarts starts;
        do {
            starts.count = 0;
            scanner.scan(held.data(), held.size(), end == text.size(), starts);
            for (unsigned letter = 0; letter < starts.count; ++letter)
                found.push_back(starts.at[letter] + dropped);
        } while (starts.count == jumble::LetterStarts::most);
        const std::size_t done = scanner.position();
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done));
        scanner.drop_front(done);
        dropped += done;
    }
    return found;
}

std::string line_of(const std::vector<std::size_t>& starts)
{
    std::string out;
    for (const std::size_t start : starts) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(start);
    }
    return out;
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<unsigned char> text;
        for (std::size_t at = 0; at + 1 < line.size(); at += 2)
            text.push_back(static_cast<unsigned char>(std::stoul(line.substr(at, 2), nullptr, 16)));
        const std::vector<std::size_t> whole = jumble::find_all_letter_starts(text);
        jumble::LetterStarts first;
        jumble::find_letter_starts(text.data(), text.size(), first);
        const std::vector<std::size_t> first_seven(whole.begin(),
                                                   whole.begin() + std::min<std::size_t>(whole.size(), 7));
        const std::vector<std::size_t> pieces = starts_byte_at_a_time(text);
        if (std::vector<std::size_t>(first.at, first.at + first.count) != first_seven)
            std::cout << "first seven letters: " << line_of({first.at, first.at + first.count}) << " of "
                      << line_of(whole) << '\n';
        else if (pieces != whole)
            std::cout << "byte at a time: " << line_of(pieces) << " of " << line_of(whole) << '\n';
        else
            std::cout << line_of(whole) << '\n';
    }
    return 0;
}
