#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace jumble {

enum class FileKind { regular, directory, fifo, other };

// What the conversion of a file needs to know of one.
struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    // Two names or descriptors of one file give the same pair; `identified`
    // is false where the system tells none.
    bool identified = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

inline bool same_identity(const FileStatus& first, const FileStatus& second)
{
    return first.identified && second.identified && first.device == second.device && first.file == second.file;
}

enum class OpenFor {
    reading,
    // Created when missing, and never truncated on opening.
    writing,
};

// The descriptor calls beneath jumble::convert_file. Each returns -1 and sets
// errno when it fails, with EINTR when a signal interrupted it. Between
// regular files the reads and the writes run on helper threads, the reads
// one at a time and the writes one at a time but a read beside a write: a
// replacement must allow that.
struct DescriptorCalls {
    int (*open)(const std::filesystem::path& path, OpenFor purpose);
    int (*status)(int descriptor, FileStatus& status);
    // The status of the file that `path` leads to, through symbolic links.
    int (*status_of_path)(const std::filesystem::path& path, FileStatus& status);
    // Empties the file.
    int (*truncate)(int descriptor);
    // The bytes read, 0 at the end.
    std::ptrdiff_t (*read)(int descriptor, unsigned char* into, std::size_t size);
    // The bytes written, which may be fewer than `size`.
    std::ptrdiff_t (*write)(int descriptor, const unsigned char* bytes, std::size_t size);
    int (*close)(int descriptor);
};

// The calls beneath InputFile and OutputFile, and beneath the library's
// conversion of files, gathered in one table so that a test can put a
// failing call beneath the real code. The program and the library only ever
// use the system's.
struct FileCalls {
    std::FILE* (*open)(const char* path, const char* mode);
    // Returns the bytes read; `failed` tells whether reading failed, which
    // may come after some bytes.
    std::size_t (*read)(std::FILE* file, unsigned char* into, std::size_t size, bool& failed);
    // Returns the bytes written.
    std::size_t (*write)(std::FILE* file, const unsigned char* bytes, std::size_t size);
    // 0 on success.
    int (*close)(std::FILE* file);

    DescriptorCalls descriptors;
};

extern const FileCalls standard_file_calls;

// The table in use.
extern FileCalls file_calls;

} // namespace jumble
