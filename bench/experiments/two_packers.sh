#!/bin/sh
# bench/experiments/two_packers.sh: whether a change to the launcher images
# costs start time. Links the payload of each workload of the last bench/run
# with two `onefile` tools (say one built from main and one from a branch:
# same payload, only the launcher image differs), and times warm and first
# starts of both in interleaved rounds. Prints every stub's size and the
# medians, B against A.
# Usage: sh bench/experiments/two_packers.sh ONEFILE-A ONEFILE-B   (after sh bench/run)
# Environment: BENCH_BUILD, BENCH_WORK as for bench/run; PACKERS_RUNS
# (rounds, default 7); PACKERS_WORKLOADS (default: every workload the last
# run left); PACKERS_WORK (scratch, default /tmp/onefile-packers).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 ONEFILE-A ONEFILE-B" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${PACKERS_WORK:-/tmp/onefile-packers}
runs=${PACKERS_RUNS:-7}
run="$build/wine-run"
bin="$bench/bin"

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
measure() {
    line=$("$run" "$bin/bench_driver.exe" "$2" </dev/null 2>/dev/null | grep '^ms=' || true)
    case "$line" in *" exit=0 "*) echo "$1 $line" ;; *) echo "two_packers: $1 failed: $line" >&2; exit 1 ;; esac
}
median() {
    grep "^$2 " "$1" | sed 's/.*ms=\([0-9.]*\).*/\1/' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

workloads=${PACKERS_WORKLOADS:-$(for d in "$bench"/*/payload.bin; do basename "$(dirname "$d")"; done)}
"$run" --start
for name in $workloads; do
    for v in a b; do
        tool=$1
        [ "$v" = b ] && tool=$2
        rm -rf "$out/$name/$v"
        mkdir -p "$out/$name/$v"
        # Each launcher unpacks beside itself, as the bench's own do: a
        # first start is timed after removing that directory.
        "$tool" link "$bench/$name/payload.bin" -o "$out/$name/$v/app.exe" \
            --unpack-spec '{PROGRAM_DIR}\.vexa\runtime-1.0.12' >/dev/null
        echo "$name $v: stub $(( $(stat -c %s "$out/$name/$v/app.exe") - $(stat -c %s "$bench/$name/payload.bin") )) bytes"
    done
done

for name in $workloads; do
    t="$out/$name/starts.txt"
    : >"$t"
    for v in a b; do
        measure "prime-$v" "$(winpath "$out/$name/$v/app.exe")" >/dev/null
    done
    for i in $(seq "$runs"); do
        for v in a b; do
            measure "warm-$v" "$(winpath "$out/$name/$v/app.exe")"
        done
        for v in b a; do
            rm -rf "$out/$name/$v/.vexa"
            measure "first-$v" "$(winpath "$out/$name/$v/app.exe")"
        done
    done >>"$t"
    echo "$name ($runs interleaved rounds, medians in ms):"
    for kind in warm first; do
        a=$(median "$t" "$kind-a")
        b=$(median "$t" "$kind-b")
        echo "  $kind: A $a, B $b, B/A $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b / a }')"
    done
done
