#!/usr/bin/env bash
# Builds Release and measures jumble against a copy loop, cat and the
# iostream converter, then each word kernel alone in memory.
# Usage: bench/run.sh [size factor]   (1 = full size: 1 GiB inputs; 0.01 for a quick run)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF -DJUMBLE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
python3 bench/measure.py build-bench "${1:-1}"
echo
build-bench/bench/kernel_benchmark
