#!/usr/bin/env bash
# Builds the program and runs every test, each word kernel that this
# processor runs among them: natively, then with AddressSanitizer and
# UndefinedBehaviorSanitizer under clang, which also builds the fuzzer and
# runs it for a minute; the installed program and the Debian package; then
# the Windows program, cross-built and run under wine, and the program for
# 64-bit ARM, cross-built and run under qemu. As root it first installs what
# it lacks from Debian's packages.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${JUMBLE_FUZZ_SECONDS:-60}

required=(cmake g++ make libgtest-dev googletest clang libclang-rt-14-dev strace groff-base python3 dpkg-dev)
windows=(g++-mingw-w64-x86-64 wine wine64)
arm=(g++-aarch64-linux-gnu qemu-user)

missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}
mapfile -t missing < <(missing_of "${required[@]}" "${windows[@]}" "${arm[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y "${missing[@]}"
  else
    echo "missing packages; as root, run: apt-get update && apt-get install -y ${missing[*]}"
    mapfile -t missing_required < <(missing_of "${required[@]}")
    [ ${#missing_required[@]} -eq 0 ] || exit 1
  fi
fi

build_and_test() {
  local folder=$1
  shift
  cmake -B "$folder" -DJUMBLE_BUILD_TESTS=ON "$@"
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure --no-tests=error -j "$jobs"
}

build_and_test build -DCMAKE_BUILD_TYPE=Release
bash tests/check-packages.sh build
build_and_test build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJUMBLE_SANITIZE=ON

# The fuzzer holds every word kernel against the whole-text model; what it
# finds new goes to a scratch corpus, never into the repository.
corpus=$(mktemp -d)
cleanup=("$corpus")
trap 'rm -rf "${cleanup[@]}"' EXIT
if build-sanitized/tests/word_loop_fuzzer -max_total_time="$fuzz_seconds" -max_len=16384 -print_final_stats=1 \
  "$corpus" tests/fuzz/corpus >"$corpus.log" 2>&1; then
  grep -E '^Done|^stat::number_of_executed_units' "$corpus.log"
  rm -f "$corpus.log"
else
  tail -n 60 "$corpus.log"
  rm -f "$corpus.log"
  echo "the fuzzer found a fault"
  exit 1
fi

# The Windows program: cross-built with MinGW-w64, its unit tests, its
# imports and its stack moves checked under wine, its ZIP listed, then the
# end-to-end suite run against it.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  WINEPREFIX=$(mktemp -d)
  cleanup+=("$WINEPREFIX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # One wine server and one set of wine's own services for the whole run,
  # started here with nothing of the tests' output: services that a test
  # started would hold its output open, and tests that start side by side
  # while a server starts or stops can fail to start at all.
  wineserver --persistent </dev/null >/dev/null 2>&1
  trap 'wineserver --kill; rm -rf "${cleanup[@]}"' EXIT
  wineboot --init </dev/null >/dev/null 2>&1 || true # the first start in a new prefix is the slow one
  build_and_test build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=wine
  bash tests/check-packages.sh build-windows
  cmake -B build-windows-end-to-end -DCMAKE_BUILD_TYPE=Release -DJUMBLE_TARGET=windows \
    -DJUMBLE_COMMAND="wine $PWD/build-windows/jumble.exe"
  cmake --build build-windows-end-to-end -j "$jobs" --target end_to_end_tests
  ctest --test-dir build-windows-end-to-end --output-on-failure --no-tests=error -j "$jobs" -R '^EndToEnd\.'
elif [ "${CI:-}" = true ]; then
  echo "the MinGW-w64 cross compiler or wine is missing"
  exit 1
else
  echo "skipping the Windows program: install ${windows[*]} to test it"
fi

# The program for 64-bit ARM: cross-built, and all of its tests, the
# end-to-end suite against the ARM program among them, run under qemu-user;
# then its install and Debian package. The benchmarks build too.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  build_and_test build-arm64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DJUMBLE_BUILD_BENCHMARKS=ON
  bash tests/check-packages.sh build-arm64 qemu-aarch64 -L /usr/aarch64-linux-gnu
elif [ "${CI:-}" = true ]; then
  echo "the AArch64 cross compiler or qemu-user is missing"
  exit 1
else
  echo "skipping the program for 64-bit ARM: install ${arm[*]} to test it"
fi
