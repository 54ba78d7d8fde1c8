#!/usr/bin/env bash
# Builds the program and runs every test: with the vectorised word loop
# (where the processor has one), with the plain scalar loop, and with
# AddressSanitizer and UndefinedBehaviorSanitizer under clang, which also
# builds the fuzzer and runs it for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${JUMBLE_FUZZ_SECONDS:-60}

build_and_test() {
  local folder=$1
  shift
  cmake -B "$folder" "$@"
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
}

build_and_test build -DCMAKE_BUILD_TYPE=Release
build_and_test build-scalar -DCMAKE_BUILD_TYPE=Release -DJUMBLE_SCALAR_LOOP=ON
build_and_test build-sanitized -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DJUMBLE_SANITIZE=ON

# The fuzzer holds every word loop against the whole-text model; what it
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
