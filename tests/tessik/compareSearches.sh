#!/bin/sh
# Usage: compareSearches.sh FAST REFERENCE
# Runs the two builds of the case indexer, each in a folder of its own, and requires the same
# index files byte for byte once the processor times are masked.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fast" "$work/reference"
(cd "$work/fast" && "$1" .) >/dev/null
(cd "$work/reference" && "$2" .) >/dev/null

mask() {
    sed -e 's/ spots in [0-9:]* = ([0-9.]* sec)$/ spots in TIME/' -e 's/^\$executionTime\t\t[0-9.]*\t/$executionTime\t\tTIME\t/' "$1" >"$2"
}
compared=0
for fast in "$work"/fast/*Index.txt; do
    name=$(basename "$fast")
    mask "$fast" "$work/fast.masked"
    mask "$work/reference/$name" "$work/reference.masked"
    if ! cmp -s "$work/fast.masked" "$work/reference.masked"; then
        echo "$name differs:"
        diff "$work/fast.masked" "$work/reference.masked" | head -n 20
        exit 1
    fi
    grep -q '^\$pattern0 $' "$fast" || { echo "$name: no pattern found"; exit 1; }
    compared=$((compared + 1))
done
[ "$compared" -ge 7 ] || { echo "only $compared index files"; exit 1; }
echo "$compared index files identical"
