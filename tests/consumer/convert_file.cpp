// Converts the file named on the command line with the jumble library and
// writes the result to standard output, once through jumble_text and once
// through a Converter fed in small pieces; exits 1 when the two differ.
#include <jumble/jumble.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    const std::string whole = jumble::jumble_text(text);
    jumble::Converter converter;
    std::string pieces;
    for (std::size_t at = 0; at < text.size(); at += 7)
        converter.feed(std::string_view(text).substr(at, 7), pieces);
    converter.finish(pieces);
    if (pieces != whole) {
        std::fprintf(stderr, "the converter and jumble_text differ\n");
        return 1;
    }
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    return 0;
}
