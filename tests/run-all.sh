#!/usr/bin/env bash
# Builds the program and runs every test, each word kernel that this
# processor runs among them: natively, then with AddressSanitizer and
# UndefinedBehaviorSanitizer under clang, which also builds the fuzzer and
# runs it for a minute; then the Windows program, cross-built and run under
# wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${JUMBLE_FUZZ_SECONDS:-60}

build_and_test() {
  local folder=$1
  shift
  cmake -B "$folder" -DJUMBLE_BUILD_TESTS=ON "$@"
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure --no-tests=error -j "$jobs"
}

build_and_test build -DCMAKE_BUILD_TYPE=Release
build_and_test build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJUMBLE_SANITIZE=ON

# The fuzzer holds every word kernel against the whole-text model; what it
# finds new goes to a scratch corpus, never into the repository.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
if build-sanitized/tests/word_loop_fuzzer -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1 \
  "$corpus" tests/fuzz/corpus >"$corpus.log" 2>&1; then
  grep -E '^Done|^stat::number_of_executed_units' "$corpus.log"
  rm -f "$corpus.log"
else
  tail -n 60 "$corpus.log"
  rm -f "$corpus.log"
  echo "the fuzzer found a fault"
  exit 1
fi

# The Windows program: cross-built with MinGW-w64, its unit tests and its
# imports checked under wine, then the end-to-end suite run against it.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  WINEPREFIX=$(mktemp -d)
  trap 'rm -rf "$corpus" "$WINEPREFIX"' EXIT
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot --init >/dev/null 2>&1 || true # the first start in a new prefix is the slow one
  build_and_test build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine
  cmake -B build-windows-end-to-end -DCMAKE_BUILD_TYPE=Release -DJUMBLE_TARGET=windows \
    -DJUMBLE_COMMAND="wine $PWD/build-windows/jumble.exe"
  cmake --build build-windows-end-to-end -j "$jobs" --target end_to_end_tests
  ctest --test-dir build-windows-end-to-end --output-on-failure --no-tests=error -j "$jobs" -R '^EndToEnd\.'
elif [ "${CI:-}" = true ]; then
  echo "the MinGW-w64 cross compiler or wine is missing"
  exit 1
else
  echo "skipping the Windows program: install g++-mingw-w64-x86-64 and wine to test it"
fi
