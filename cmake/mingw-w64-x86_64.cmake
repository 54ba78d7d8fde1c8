# Cross-builds the Windows program with Debian's MinGW-w64 compiler
# (package g++-mingw-w64-x86-64), in its POSIX threads flavour, which has
# the std::mutex that GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(toolchain_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${toolchain_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ and compiler runtimes go inside the program, so that it needs no
# DLL beside it on a bare Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows aligns the stack to 16 bytes, but GCC may spill 32- and 64-byte
# vectors with moves that demand their full alignment (GCC bug 54412). The
# assembler makes every such move one that takes any address.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
