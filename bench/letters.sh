#!/usr/bin/env bash
# Measures the conversion by letters against the conversion by bytes in
# memory, on one core, into memory written before: English prose, Russian
# prose, the two by paragraphs, and words heavy with emoji, Indic scripts and
# combining marks.
# Usage: bench/letters.sh [size factor]   (1 = 100 MiB texts; 0.01 for a quick run)
# JUMBLE_JOBS, or else CMAKE_BUILD_PARALLEL_LEVEL, is how many compilers the
# build runs at once: by default one for every core.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JUMBLE_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
# Real Russian prose comes from Debian's fortunes-ru, installed where apt may be used.
if [ ! -d /usr/share/games/fortunes/ru ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  bash tests/apt-install.sh fortunes-ru
fi
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF -DJUMBLE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target library_calls >/dev/null
python3 bench/letters.py build-bench "${1:-1}"
