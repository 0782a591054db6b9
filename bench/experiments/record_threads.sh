#!/bin/sh
# bench/experiments/record_threads.sh: builds record_threads.exe against this
# tree's launcher library and runs it over the unpack directory of each
# quick-check launcher that the last bench/run left, under the bench build's
# Wine server; then times, in interleaved rounds, each such launcher's warm
# start against the direct start of its unpacked launch target and an empty
# program, as bench/run does.
# Usage: sh bench/experiments/record_threads.sh [ROUNDS [WORKLOAD...]]
#                                                        (after sh bench/run)
#        sh bench/experiments/record_threads.sh --pack WORKLOAD APP-DIR LAUNCH
# --pack makes WORKLOAD's quick launcher without a whole bench run, as
# bench/run makes it (onefile build --check quick, the bench's unpack spec,
# an untimed first start), for instance for a tree that the bench does not
# assemble.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${RECORD_THREADS_WORK:-/tmp/onefile-record-threads}
cache=$HOME/.cache/onefile
spec='{PROGRAM_DIR}\.vexa\runtime-1.0.12'
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-posix
$cxx -O3 -Wall -Wextra -Werror -static -s -municode -o "$out/bench_driver.exe" \
    "$root/bench/windows/bench_driver.cpp" -lpsapi
$cxx -O3 -Wall -Wextra -Werror -static -s -o "$out/quick_exit.exe" "$root/bench/windows/quick_exit.cpp"
"$build/wine-run" --start
measure() {
    line=$("$build/wine-run" "$out/bench_driver.exe" "$@" </dev/null 2>/dev/null | grep '^ms=' || true)
    [ -n "$line" ] || { echo "record_threads: the driver gave nothing for $*" >&2; exit 1; }
    echo "$line" | sed 's/^ms=\([^ ]*\) exit=\([^ ]*\).*/\1 \2/'
}

if [ "${1:-}" = --pack ]; then
    w="$bench/$2"
    rm -rf "$w/quick"
    mkdir -p "$w/quick"
    "$build/bin/onefile" build "$3" --launch "$4" -o "$w/quick/app.exe" --check quick --unpack-spec "$spec"
    echo "$4" >"$w/launch"
    measure "$(winpath "$w/quick/app.exe")" >/dev/null
    [ -f "$w/quick/.vexa/runtime-1.0.12/.onefile-record" ] || { echo "record_threads: no record" >&2; exit 1; }
    exit 0
fi

rounds=${1:-15}
[ $# -gt 0 ] && shift
workloads=$*
[ -n "$workloads" ] || workloads=$(cd "$bench" && ls)
$cxx -std=gnu++17 -O2 -Wall -Wextra -Werror -static -s -municode \
    -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -I"$root" -I"$build/windows/generated" -I"$cache/zlib-mingw/include" \
    -o "$out/record_threads.exe" "$root/bench/experiments/record_threads.cpp" \
    "$root/tests/windows/test_config.cpp" "$build/windows/liblauncher.a" \
    "$cache/zstd-mingw/launcher/lib/libzstd.a" "$cache/zlib-mingw/lib/libz.a"
for name in $workloads; do
    w="$bench/$name"
    dir="$w/quick/.vexa/runtime-1.0.12"
    [ -f "$dir/.onefile-record" ] || continue
    echo "== $name"
    "$build/wine-run" "$out/record_threads.exe" "$(winpath "$dir")" "$rounds"
    files=$(find "$dir" -type f ! -name .onefile-record | wc -l)
    quick=$(winpath "$w/quick/app.exe")
    direct=$(winpath "$dir/$(cat "$w/launch")")
    empty=$(winpath "$out/quick_exit.exe")
    for i in $(seq "$rounds"); do
        # Each round's three starts in turn, which of them goes first moving
        # round by round, so that load rising within a round favours none.
        for slot in 0 1 2; do
            case $(((i + slot) % 3)) in
                0) echo "quick $(measure "$quick")" ;;
                1) echo "direct $(measure "$direct")" ;;
                2) echo "empty $(measure "$empty")" ;;
            esac
        done
    done | awk -v files="$files" -v rounds="$rounds" '
        $3 != "0" { print "record_threads: a start failed: " $0 > "/dev/stderr"; bad = 1 }
        { t[$1, int((NR - 1) / 3)] = $2 }
        function med(a, n,   i, j, v) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { v = a[i]; a[i] = a[j]; a[j] = v }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        function show(label, a, n, format,   m) {
            m = med(a, n)
            printf "  %-34s " format " [" format "-" format "]\n", label, m, a[1], a[n]
        }
        END {
            if (bad) exit 1
            for (r = 0; r < rounds; r++) {
                q[r + 1] = t["quick", r]; d[r + 1] = t["direct", r]; e[r + 1] = t["empty", r]
                ratio[r + 1] = t["quick", r] / (t["direct", r] + t["empty", r])
                over[r + 1] = (t["quick", r] - t["direct", r]) * 1000 / files
            }
            printf "whole starts, %d rounds, %d files: median [lowest-highest]\n", rounds, files
            show("warm start, quick check (ms)", q, rounds, "%.1f")
            show("direct start (ms)", d, rounds, "%.1f")
            show("empty program (ms)", e, rounds, "%.1f")
            show("quick / (direct + empty), per round", ratio, rounds, "%.3f")
            show("(quick - direct) / files (us), per round", over, rounds, "%.1f")
        }'
done
