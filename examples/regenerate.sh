#!/bin/sh
# Remakes the bundled example with the Laue-pattern simulator: silicon, two grains in general
# orientations, energies 7 to 30 keV, spots down to 1e-4 of the strongest, 0.01 degree angular
# noise and 3 spurious spots.
#   examples/regenerate.sh [simulateLaue]           rewrites SiPeaks.txt and SiTruth.txt here
#   examples/regenerate.sh --check [simulateLaue]   compares a fresh run with them byte for byte
set -eu
here=$(cd "$(dirname "$0")" && pwd)
check=false
if [ "${1:-}" = --check ]; then
    check=true
    shift
fi
simulator=${1:-$here/../build/release/tests/simulateLaue}
out=$here
if $check; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi

"$simulator" \
    --lattice 5.43102,5.43102,5.43102,90,90,90 --spacegroup 227 --atom Si,0,0,0,1 \
    --euler 17.3,63.1,-41.7 --rotvec 12.1,-25.7,33.9 \
    --keV 7,30 --detector 500,400,400 --limit 1e-4 --noise 0.01 --spurious 3 --seed 314159 \
    --peaks "$out/SiPeaks.txt" --truth "$out/SiTruth.txt"

if $check; then
    cmp "$out/SiPeaks.txt" "$here/SiPeaks.txt"
    cmp "$out/SiTruth.txt" "$here/SiTruth.txt"
fi
