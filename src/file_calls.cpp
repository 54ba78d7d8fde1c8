#include "file_calls.hpp"

namespace jumble {

namespace {

std::FILE* open_standard(const char* path, const char* mode)
{
    std::FILE* file = std::fopen(path, mode);
    // The word loop reads and writes whole blocks; a stdio buffer would only
    // copy them once more.
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::size_t read_standard(std::FILE* file, unsigned char* into, std::size_t size, bool& failed)
{
    const std::size_t count = std::fread(into, 1, size, file);
    failed = std::ferror(file) != 0;
    return count;
}

std::size_t write_standard(std::FILE* file, const unsigned char* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, file);
}

int close_standard(std::FILE* file) { return std::fclose(file); }

} // namespace

const FileCalls standard_file_calls{open_standard, read_standard, write_standard, close_standard};

FileCalls file_calls = standard_file_calls;

} // namespace jumble
