#!/usr/bin/env bash
# Installs what the build needs, builds Release and indexes the bundled example peak file with
# each program that has been built.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages cmake g++ libgsl-dev libgtest-dev

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"

example=examples/SiPeaks.txt
for program in orvane tessik; do
    binary=build/release/$program/$program
    if [ -x "$binary" ] && [ -f "$example" ]; then
        echo "== $program on $example"
        "$binary" -f "$example" -o "build/release/${program}Index.txt"
    fi
done
