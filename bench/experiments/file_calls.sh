#!/bin/sh
# bench/experiments/file_calls.sh: builds file_calls.exe and runs it over the
# unpack directory of each workload that the last bench/run left, under the
# bench build's Wine server.
# Usage: sh bench/experiments/file_calls.sh [ROUNDS]   (after sh bench/run)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${FILE_CALLS_WORK:-/tmp/onefile-file-calls}
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -std=gnu++17 -O2 -Wall -Wextra -Werror -static -s -municode \
    -o "$out/file_calls.exe" "$root/bench/experiments/file_calls.cpp" -lz
"$build/wine-run" --start
for dir in "$bench"/*/gui/.vexa/runtime-1.0.12; do
    [ -d "$dir" ] || continue
    echo "== $(basename "$(dirname "$(dirname "$(dirname "$dir")")")")"
    "$build/wine-run" "$out/file_calls.exe" "Z:$(echo "$dir" | sed 's|/|\\|g')" "${1:-7}"
done
