#pragma once

#include <cstdio>
#include <filesystem>

#include "byte_streams.hpp"

namespace jumble {

// Both files are opened in binary mode, so that no platform rewrites a byte:
// the text rules of the input are the word loop's own.

class InputFile final : public ByteSource {
public:
    // A directory is not a file that can be read, on any platform.
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    ReadResult read(std::span<unsigned char> into) override;

private:
    std::FILE* file_ = nullptr;
};

class OutputFile final : public ByteSink {
public:
    // Creates the file or truncates it.
    explicit OutputFile(const std::filesystem::path& path);
    // Leaves the file alone and stays closed.
    OutputFile() = default;
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    bool write(std::span<const unsigned char> bytes) override;
    bool close() override;

private:
    std::FILE* file_ = nullptr;
};

// True when both names lead to one existing file (through a link).
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second);

} // namespace jumble
