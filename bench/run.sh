#!/usr/bin/env bash
# Builds Release (build/bench) and the straightforward reference build of the searches
# (build/bench-reference), then
#   1. the ladder: both programs on simulated patterns of growing size (bench/ladder.py), with the
#      speed-up over the reference on the small silicon rungs; table on the terminal, CSV in
#      bench/results/ladder.csv;
#   2. the library's hot functions for both builds (Google Benchmark), with their peak memory.
#   bench/run.sh [--quick] [--runs N]          both (--quick: the small rungs only)
#   bench/run.sh --library [benchmark args]    the library benchmarks only
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages cmake g++ libgsl-dev libgtest-dev libbenchmark-dev time python3

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLAUE_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)"

library() {
    for variant in orvane tessik; do
        echo "== library, $variant build"
        /usr/bin/time -f "peak memory: %M kB" "build/bench/bench/crystalBench_$variant" "$@"
    done
}

if [ "${1:-}" = --library ]; then
    shift
    library "$@"
    exit 0
fi

cmake -S . -B build/bench-reference -DCMAKE_BUILD_TYPE=Release -DLAUE_REFERENCE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-reference -j"$(nproc)" --target orvane tessik
python3 bench/ladder.py --simulator build/bench/tests/simulateLaue --fast build/bench --reference build/bench-reference \
    --out bench/results "$@"
library
