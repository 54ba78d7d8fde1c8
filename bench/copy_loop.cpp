// The floor for any converter: copies input.txt to output.txt with read()
// and write() in 256 KiB blocks, the way a plain copy program does, from a
// buffer that starts on a page (see copy_loop.c).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main()
{
    const int input = open("input.txt", O_RDONLY);
    const int output = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0) {
        std::perror("copy_loop");
        return 1;
    }
    constexpr std::size_t block = 256 * 1024;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(page, block)),
                                                             &std::free);
    if (!buffer) {
        std::perror("copy_loop");
        return 1;
    }
    for (;;) {
        const ssize_t got = read(input, buffer.get(), block);
        if (got < 0) {
            std::perror("copy_loop: read");
            return 1;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(output, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                std::perror("copy_loop: write");
                return 1;
            }
            done += put;
        }
    }
    return close(output) == 0 && close(input) == 0 ? 0 : 1;
}
