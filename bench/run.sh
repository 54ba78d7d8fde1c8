#!/usr/bin/env bash
# Builds Release and measures jumble against a copy loop, cat and the
# iostream converter, then each word kernel alone in memory, and draws both
# as SVG charts (throughput.svg, kernels.svg).
# Usage: bench/run.sh [size factor] [chart folder]
#   size factor: 1 = full size, 1 GiB inputs; 0.01 for a quick run
#   chart folder: where the charts go, build-bench unless given
# JUMBLE_JOBS, or else CMAKE_BUILD_PARALLEL_LEVEL, is how many compilers the
# build runs at once: by default one for every core.
set -euo pipefail
jobs=${JUMBLE_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "bench/run.sh: the job count must be a positive number, not '$jobs'" >&2; exit 2; }
command -v gnuplot >/dev/null || { echo "bench/run.sh: gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
charts=$(realpath -m "${2:-$(dirname "$0")/../build-bench}")
cd "$(dirname "$0")/.."
cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DJUMBLE_BUILD_TESTS=OFF -DJUMBLE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$jobs" >/dev/null
python3 bench/measure.py build-bench "${1:-1}"
echo
build-bench/bench/kernel_benchmark build-bench/kernels.tsv
mkdir -p "$charts"
gnuplot -c bench/charts.gp build-bench "$charts"
echo
echo "charts: $charts/throughput.svg $charts/kernels.svg"
