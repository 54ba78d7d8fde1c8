/*
 * Byte source and sink over C stdio handles that are opened, read, written and closed through
 * file_calls. A null handle means not open, so check is_open() before reading or writing.
 */
#include "file_streams.hpp"

#include <system_error>

#include "file_calls.hpp"

namespace jumble {

InputFile::InputFile(const std::filesystem::path& path)
{
    std::error_code error;
    // If the check itself fails, it returns false and the open below decides.
    if (std::filesystem::is_directory(path, error))
        return;
    file_ = file_calls.open(path.string().c_str(), "rb");
}

InputFile::~InputFile()
{
    if (file_ != nullptr)
        file_calls.close(file_);
}

ReadResult InputFile::read(std::span<unsigned char> into)
{
    ReadResult result;
    result.count = file_calls.read(file_, into.data(), into.size(), result.failed);
    return result;
}

OutputFile::OutputFile(const std::filesystem::path& path) : file_(file_calls.open(path.string().c_str(), "wb")) {}

OutputFile::~OutputFile() { close(); }

bool OutputFile::write(std::span<const unsigned char> bytes)
{
    return file_calls.write(file_, bytes.data(), bytes.size()) == bytes.size();
}

bool OutputFile::close()
{
    if (file_ == nullptr)
        return true;
    const bool closed = file_calls.close(file_) == 0;
    // Cleared even when closing failed, because the destructor calls close() again and must not
    // pass the same handle twice.
    file_ = nullptr;
    return closed;
}

bool same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

} // namespace jumble
