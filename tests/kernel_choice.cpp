// Prints the word kernel that the program chooses on the processor that
// runs it; given a kernel's name, also fails unless it is that one.
#include <cstdio>
#include <cstring>

#include "kernels/dispatch.hpp"

int main(int argc, char** argv)
{
    const char* chosen = jumble::default_kernel().name;
    std::printf("%s\n", chosen);
    if (argc > 1 && std::strcmp(chosen, argv[1]) != 0) {
        std::fprintf(stderr, "the program chooses the %s kernel, not %s\n", chosen, argv[1]);
        return 1;
    }
    return 0;
}
