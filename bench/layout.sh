#!/usr/bin/env bash
# Measures the layout kept against the layout of words in memory, on one
# core, by bytes and by letters, on the texts of the letters benchmark.
# Usage: bench/layout.sh [size factor [kernel]]   (1 = 100 MiB texts; 0.1 for a
# quicker run; the kernel by name, such as sse2, or the one the library picks)
# JUMBLE_JOBS, or else CMAKE_BUILD_PARALLEL_LEVEL, is how many compilers the
# build runs at once: by default one for every core.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JUMBLE_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF -DJUMBLE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target layout_kernels >/dev/null
python3 bench/layout.py build-bench "${1:-1}" ${2:+"$2"}
