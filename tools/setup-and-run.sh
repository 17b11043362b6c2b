#!/usr/bin/env bash
# Installs what the build needs, builds Release and indexes the bundled example peak file with
# both programs. The example is copied into build/release/example first: orvane names its index
# file after the peak file (SiPeaks.txt gives SiIndex.txt, beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages cmake g++ libgsl-dev libgtest-dev

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"

run=build/release/example
mkdir -p "$run"
cp examples/SiPeaks.txt "$run/"
cd "$run"
echo "== orvane on examples/SiPeaks.txt"
../orvane/orvane -f SiPeaks.txt -t 30 -h 1 1 1 -q
echo "== tessik on examples/SiPeaks.txt"
../tessik/tessik -f SiPeaks.txt -o SiTessikIndex.txt -k 10 -t 30
for index in SiIndex.txt SiTessikIndex.txt; do
    echo "$run/$index: $(grep -c '^\$pattern' "$index") grains, $(awk '/^\$Nindexed/ {print $2}' "$index") of $(awk '/^\$NiData/ {print $2}' "$index") spots indexed"
done
