#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench) and runs them for both builds of the library,
# with the peak memory of each run. Extra arguments go to Google Benchmark, e.g.
#   bench/run.sh --benchmark_filter=allowedHKL
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages cmake g++ libgsl-dev libgtest-dev libbenchmark-dev time

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLAUE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target crystalBench_orvane crystalBench_tessik
for variant in orvane tessik; do
    echo "== $variant build"
    /usr/bin/time -f "peak memory: %M kB" "build/bench/bench/crystalBench_$variant" "$@"
done
