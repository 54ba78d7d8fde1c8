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
if [ -x build-bench/bench/word_loop_benchmark ]; then
  echo "each word kernel alone in memory, median of 5 (bytes: decimal bytes per second)"
  build-bench/bench/word_loop_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '_median|skipped|ERROR'
else
  echo "the word kernels alone: install libbenchmark-dev to measure them"
fi
