// Prints the word kernel that the program chooses on the processor that
// runs it; given a kernel's name, also fails unless it is that one and the
// library's kernel_name() names it too.
#include <jumble/jumble.hpp>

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
    if (argc > 1 && std::strcmp(jumble::kernel_name(), argv[1]) != 0) {
        std::fprintf(stderr, "kernel_name() says %s where the %s kernel runs\n", jumble::kernel_name(), argv[1]);
        return 1;
    }
    return 0;
}
