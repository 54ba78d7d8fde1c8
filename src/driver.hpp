#pragma once

#include <cstdio>

// Converts input.txt into output.txt in the working folder, writes any
// message to `messages` and returns the exit status: 0 after a conversion,
// -1 when the input cannot be opened, -2 when the output cannot be opened,
// -3 when writing the output failed, -4 when reading the input failed.
int convert_files(std::FILE* messages);
