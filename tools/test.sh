#!/usr/bin/env bash
# Builds and runs the whole test suite in the Release and the sanitizer build; exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages cmake g++ libgsl-dev libgtest-dev python3-gemmi python3-spglib clang libclang-rt-14-dev

jobs=$(nproc)
build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

build_and_test build/release -DCMAKE_BUILD_TYPE=Release
build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLAUE_SANITIZE=ON
tests/fuzz/run.sh 3
echo "all tests passed"
