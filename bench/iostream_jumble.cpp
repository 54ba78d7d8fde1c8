// The plain way to write the program with iostreams: `>>` into a string,
// `<<` out. It applies the same rule and is what jumble is measured against.
#include <fstream>
#include <string>

#include "jumble_word.hpp"
#include "random_source.hpp"

using namespace jumble;

int main()
{
    std::ifstream input("input.txt", std::ios::binary);
    std::ofstream output("output.txt", std::ios::binary);
    if (!input || !output)
        return 1;
    RandomSource source;
    std::string word;
    while (input >> word) {
        // The end of text byte.
        const std::size_t end = word.find('\x1A');
        if (end != std::string::npos)
            word.resize(end);
        if (!word.empty()) {
            jumble_word({reinterpret_cast<unsigned char*>(word.data()), word.size()}, source);
            output << word << ' ';
        }
        if (end != std::string::npos)
            break;
    }
    return output ? 0 : 1;
}
