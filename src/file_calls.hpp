#pragma once

#include <cstddef>
#include <cstdio>

namespace jumble {

// The calls beneath InputFile and OutputFile, gathered in one table so that
// a test can put a failing call beneath the real classes. The program only
// ever uses the standard library's.
struct FileCalls {
    std::FILE* (*open)(const char* path, const char* mode);
    // Returns the bytes read; `failed` tells whether reading failed, which
    // may come after some bytes.
    std::size_t (*read)(std::FILE* file, unsigned char* into, std::size_t size, bool& failed);
    // Returns the bytes written.
    std::size_t (*write)(std::FILE* file, const unsigned char* bytes, std::size_t size);
    // 0 on success.
    int (*close)(std::FILE* file);
};

extern const FileCalls standard_file_calls;

// The table in use.
extern FileCalls file_calls;

} // namespace jumble
