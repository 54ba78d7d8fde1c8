// Reads texts from standard input, one a line in hexadecimal bytes, and
// writes for each a line with the byte offsets where its letters start.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "letters.hpp"

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<unsigned char> text;
        for (std::size_t at = 0; at + 1 < line.size(); at += 2)
            text.push_back(static_cast<unsigned char>(std::stoul(line.substr(at, 2), nullptr, 16)));
        std::string out;
        for (const std::size_t start : jumble::find_all_letter_starts(text)) {
            if (!out.empty())
                out += ' ';
            out += std::to_string(start);
        }
        std::cout << out << '\n';
    }
    return 0;
}
