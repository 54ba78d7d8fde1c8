#!/usr/bin/env bash
# Builds the program and runs every test: once with the vectorised word loop
# (where the processor has one) and once with the plain scalar loop.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {
  local folder=$1
  shift
  cmake -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
}

build_and_test build
build_and_test build-scalar -DJUMBLE_SCALAR_LOOP=ON
