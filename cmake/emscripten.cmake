# The WebAssembly build, configured by Debian's emscripten:
#   emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
# It builds the library, the tests (run under node) and the JavaScript
# module with its page (web/).

# emcc runs its JavaScript optimiser under node when it links, and that
# needs the modules that Debian keeps in /usr/share/nodejs.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

# The build's programs are run by node. Node's own fetch cannot load the
# wasm beside a program from a path, so it is turned off: the glue then
# reads the file.
find_program(JUMBLE_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${JUMBLE_NODE} --no-experimental-fetch CACHE STRING
    "Command that runs the build's programs" FORCE)

# WebAssembly exceptions, which node and every current browser run natively:
# a std::bad_alloc then reaches the binding, which reports it to JavaScript
# as a RangeError, instead of aborting the whole module.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)
