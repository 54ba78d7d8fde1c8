#include "file_streams.hpp"

#include <system_error>

namespace {

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
    std::FILE* file = std::fopen(path.string().c_str(), mode);
    // The word loop reads and writes whole blocks; a stdio buffer would only
    // copy them once more.
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

} // namespace

InputFile::InputFile(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return;
    file_ = open_file(path, "rb");
}

InputFile::~InputFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

std::optional<std::size_t> InputFile::read(std::span<unsigned char> into)
{
    if (failed_)
        return std::nullopt;
    const std::size_t count = std::fread(into.data(), 1, into.size(), file_);
    // Bytes that came before a failure still count; the failure is told on
    // the next call.
    if (std::ferror(file_)) {
        failed_ = true;
        if (count == 0)
            return std::nullopt;
    }
    return count;
}

OutputFile::OutputFile(const std::filesystem::path& path) : file_(open_file(path, "wb")) {}

OutputFile::~OutputFile() { close(); }

bool OutputFile::write(std::span<const unsigned char> bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool OutputFile::close()
{
    if (file_ == nullptr)
        return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

bool same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}
