#include <cstdio>

#include "driver.hpp"

// Arguments are ignored: the program always converts input.txt into
// output.txt. Messages go to standard error, which in text mode ends them
// with CR LF on Windows.
int main() { return static_cast<int>(jumble::convert_files(stderr)); }
