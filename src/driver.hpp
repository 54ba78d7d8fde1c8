#pragma once

#include <cstdio>

namespace jumble {

// The exit statuses; an 8-bit platform shows -1 to -4 as 255 to 252.
enum class ExitStatus : int {
    converted = 0,
    input_not_opened = -1,
    output_not_opened = -2,
    output_not_written = -3, // writing or closing the output failed
    input_not_read = -4,     // reading the input failed after it opened
};

// Converts input.txt into output.txt in the working folder, writes any
// message to `messages` and returns the exit status.
ExitStatus convert_files(std::FILE* messages);

} // namespace jumble
