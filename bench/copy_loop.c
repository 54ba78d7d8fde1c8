/* The floor for any converter, and for starting one: copies input.txt to
   output.txt with read() and write() in 256 KiB blocks, in C, so that it
   loads no library beyond the C library, as cp does. The buffer starts on a
   page: the kernel copies into one that starts just past a page boundary,
   as malloc's does, several times slower on some processors (Zen 3), and a
   floor must not be slowed by its own placement. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void)
{
    enum { block = 256 * 1024 };
    const int input = open("input.txt", O_RDONLY);
    const int output = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    void* page_aligned = NULL;
    const int allocated = posix_memalign(&page_aligned, (size_t)sysconf(_SC_PAGESIZE), block);
    char* const buffer = page_aligned;
    if (input < 0 || output < 0 || allocated != 0) {
        perror("copy_loop_c");
        return 1;
    }
    for (;;) {
        const ssize_t got = read(input, buffer, block);
        if (got < 0) {
            perror("copy_loop_c: read");
            return 1;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(output, buffer + done, (size_t)(got - done));
            if (put < 0) {
                perror("copy_loop_c: write");
                return 1;
            }
            done += put;
        }
    }
    free(buffer);
    return close(output) == 0 && close(input) == 0 ? 0 : 1;
}
