// jumble::convert_file against the program on one large file.
// Usage:
//   file_conversion PROGRAM TEXT MIB ROUNDS [letters]
// Repeats the file TEXT into input.txt of MIB MiB in a new temporary folder,
// then, ROUNDS times and each first in turn, runs PROGRAM there and calls
// convert_file("input.txt", "output.txt"), by bytes or by letters, each into
// a new output.txt and after a sync.
// Prints the medians in seconds and the program's time over the library's.
#include <jumble/jumble.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double seconds_of(const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void run_program(const char* program, const fs::path& folder)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) == 0)
            execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", program);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "letters")) {
        std::fprintf(stderr, "usage: %s PROGRAM TEXT MIB ROUNDS [letters]\n", argv[0]);
        return 2;
    }
    const jumble::Options options{argc == 6 ? jumble::Unit::letters : jumble::Unit::bytes};
    const char* program = argv[1];
    std::ifstream text_file(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(text_file), std::istreambuf_iterator<char>()};
    const std::size_t size = std::strtoull(argv[3], nullptr, 10) << 20;
    const int rounds = std::atoi(argv[4]);
    if (text.empty() || size == 0 || rounds <= 0) {
        std::fprintf(stderr, "an empty text, size or number of rounds\n");
        return 2;
    }

    std::random_device seed;
    const fs::path folder = fs::temp_directory_path() / ("jumble-file-conversion-" + std::to_string(seed()));
    fs::create_directories(folder);
    const fs::path input = folder / "input.txt";
    const fs::path output = folder / "output.txt";
    {
        std::ofstream out(input, std::ios::binary);
        for (std::size_t written = 0; written < size; written += text.size())
            out.write(text.data(), static_cast<std::streamsize>(std::min(text.size(), size - written)));
    }

    std::vector<double> program_seconds, library_seconds;
    for (int round = 0; round < rounds; ++round) {
        // Each starts with the page cache written out, so that neither
        // waits for the writeback of what ran before it.
        const auto time_program = [&] {
            fs::remove(output);
            sync();
            program_seconds.push_back(seconds_of([&] { run_program(program, folder); }));
        };
        const auto time_library = [&] {
            fs::remove(output);
            sync();
            library_seconds.push_back(seconds_of([&] { jumble::convert_file(input, output, options); }));
        };
        if (round % 2 == 0) {
            time_program();
            time_library();
        } else {
            time_library();
            time_program();
        }
    }
    fs::remove_all(folder);

    const double program_median = median(program_seconds), library_median = median(library_seconds);
    std::printf("kernel %s, %zu MiB, by %s, medians of %d\n", jumble::kernel_name(), size >> 20,
                options.unit == jumble::Unit::letters ? "letters" : "bytes", rounds);
    std::printf("program %.3f s\nconvert_file %.3f s\nconvert_file time / program time %.3f\n", program_median,
                library_median, library_median / program_median);
    return 0;
}
