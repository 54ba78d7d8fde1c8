#!/usr/bin/env bash
# Installs the Python module into a virtual environment of Debian's Python,
# builds the C++ side of the comparison, and runs bench/python_benchmark.py.
# Usage: bench/python.sh [size factor]   (0.01 for a quick run)
set -euo pipefail
cd "$(dirname "$0")/.."
# Build jobs: JUMBLE_JOBS or CMAKE_BUILD_PARALLEL_LEVEL when set, else every core.
jobs=${JUMBLE_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF -DJUMBLE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target jumble library_calls copy_loop_c >/dev/null
environment=build-python/environment
[ -x "$environment/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$environment"
JUMBLE_JOBS=$jobs "$environment/bin/pip" install -q --no-build-isolation .
"$environment/bin/python" bench/python_benchmark.py build-bench "${1:-1}"
