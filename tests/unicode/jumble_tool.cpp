// Converts a text with the library, as a test's model sees it: reads FILE,
// or standard input without one, and writes jumble_text's output to
// standard output. Usage: jumble_tool [--letters] [--seed N] [FILE]
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "jumble/jumble.hpp"

int main(int argc, char** argv)
{
    jumble::Options options;
    const char* file = nullptr;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--letters") {
            options.unit = jumble::Unit::letters;
        } else if (argument == "--seed" && index + 1 < argc) {
            options.seed = static_cast<std::uint32_t>(std::stoull(argv[++index]));
        } else if (!argument.starts_with("--") && file == nullptr) {
            file = argv[index];
        } else {
            std::cerr << "usage: jumble_tool [--letters] [--seed N] [FILE]\n";
            return 2;
        }
    }
    std::ifstream opened;
    if (file != nullptr) {
        opened.open(file, std::ios::binary);
        if (!opened) {
            std::cerr << "jumble_tool: cannot open " << file << '\n';
            return 1;
        }
    }
    std::istream& in = file != nullptr ? opened : std::cin;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string out = jumble::jumble_text(text, options);
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    return std::cout ? 0 : 1;
}
