#!/bin/sh
# bench/experiments/record_threads.sh: builds record_threads.exe against this
# tree's launcher library and runs it over the unpack directory of each
# quick-check launcher that the last bench/run left, under the bench build's
# Wine server.
# Usage: sh bench/experiments/record_threads.sh [ROUNDS]   (after sh bench/run)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${RECORD_THREADS_WORK:-/tmp/onefile-record-threads}
cache=$HOME/.cache/onefile
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -std=gnu++17 -O2 -Wall -Wextra -Werror -static -s -municode \
    -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -I"$root" -I"$build/windows/generated" \
    -o "$out/record_threads.exe" "$root/bench/experiments/record_threads.cpp" \
    "$root/tests/windows/test_config.cpp" "$build/windows/liblauncher.a" \
    "$cache/zstd-mingw/decoder/lib/libzstd.a" "$cache/zlib-mingw/lib/libz.a"
"$build/wine-run" --start
for dir in "$bench"/*/quick/.vexa/runtime-1.0.12; do
    [ -f "$dir/.onefile-record" ] || continue
    echo "== $(basename "$(dirname "$(dirname "$(dirname "$dir")")")")"
    "$build/wine-run" "$out/record_threads.exe" "Z:$(echo "$dir" | sed 's|/|\\|g')" "${1:-15}"
done
