#!/usr/bin/env bash
# Usage: tests/fuzz/run.sh SECONDS
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for SECONDS seconds; exits non-zero when any of them finds a crash, a
# sanitizer error or a broken property. The corpora grow from run to run in build/fuzz/corpus;
# the input that failed is kept in build/fuzz/findings.
set -euo pipefail
seconds=${1:?usage: tests/fuzz/run.sh SECONDS}
cd "$(dirname "$0")/../.."

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DLAUE_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"
mkdir -p "$build/corpus" "$build/findings" "$build/logs"

failed=0
while read -r fuzzer; do
    name=$(basename "$fuzzer")
    log=$build/logs/$name.log
    mkdir -p "$build/corpus/$name"
    # Words of the syntax, shared by the builds of one target, lead a short run to the deeper rules.
    dict=tests/fuzz/${name%_*}.dict
    options=(-max_total_time="$seconds" -artifact_prefix="$build/findings/$name-")
    [ -f "$dict" ] && options+=(-dict="$dict")
    if "$fuzzer" "${options[@]}" "$build/corpus/$name" >"$log" 2>&1; then
        echo "fuzz $name: no finding in ${seconds} s ($(grep -o 'cov: [0-9]*' "$log" | tail -n 1))"
    else
        echo "fuzz $name: FAILED (log: $log)"
        tail -n 40 "$log"
        failed=1
    fi
done <"$build/fuzzers.txt"
exit "$failed"
