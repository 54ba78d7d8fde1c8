# The hardening that Debian builds its programs with, for the Linux
# program: stack protector, checked string and memory calls (which need
# optimisation, so not in Debug builds), relocations read-only and bound at
# start, and a position-independent executable.
# Not for Windows: its linker already marks programs for address
# randomisation and no-execute data, relro is ELF's alone, and the stack
# and fortify checks need libssp linked in, which brings in ADVAPI32.dll.
# Not for WebAssembly, whose linker knows no ELF options and whose code
# cannot be overwritten anyway.
# Not for the sanitizer build either: AddressSanitizer checks those calls
# itself and misses the ones that fortify replaces with checked ones.
if(NOT WIN32 AND NOT EMSCRIPTEN AND NOT JUMBLE_SANITIZE)
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro,-z,now)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
