/* Loads the module given with dlopen, as an interpreter loads a native
 * extension, and converts texts on the library's helpers under limits of
 * the address space about the room that the helpers' stacks take, each in a
 * child forked from this process: a helper whose thread-local data finds no
 * room must leave the work to the others, never end the process. Exits 1
 * and names the limit when a child ends otherwise than converting (0) or
 * with std::bad_alloc (2). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static long mapped_bytes(void)
{
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == NULL || fscanf(statm, "%ld", &pages) != 1)
        pages = 0;
    if (statm != NULL)
        fclose(statm);
    return pages * sysconf(_SC_PAGESIZE);
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int (*convert_texts)(void) = (int (*)(void))dlsym(module, "convert_texts");
    cpu_set_t cores;
    if (convert_texts == NULL || sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 2;
    const long stacks = (CPU_COUNT(&cores) - 1) * (524L << 10);
    int failures = 0;
    for (long headroom = stacks; headroom < stacks + (8L << 20); headroom += 32L << 10) {
        const pid_t child = fork();
        if (child == 0) {
            const rlim_t size = (rlim_t)(mapped_bytes() + headroom);
            const struct rlimit limit = {size, size};
            setrlimit(RLIMIT_AS, &limit);
            _exit(convert_texts());
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
            fprintf(stderr, "headroom %ld KiB past the stacks: status %d\n", (headroom - stacks) >> 10, status);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
