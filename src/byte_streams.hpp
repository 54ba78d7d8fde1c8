#pragma once

// The two ends of the word loop: where its bytes come from and where they go.
// Files in the program; memory, and failures on purpose, in tests.
#include <cstddef>
#include <span>

namespace jumble {

struct ReadResult {
    std::size_t count = 0;
    // Reading failed, after `count` bytes.
    bool failed = false;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills the front of `into` with the next bytes; a count of 0 without a
    // failure is the end of the input.
    virtual ReadResult read(std::span<unsigned char> into) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of `bytes`, or returns false.
    virtual bool write(std::span<const unsigned char> bytes) = 0;
    // Makes everything written final; false when that failed.
    virtual bool close() = 0;
};

} // namespace jumble
