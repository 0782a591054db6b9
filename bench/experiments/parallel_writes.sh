#!/bin/sh
# bench/experiments/parallel_writes.sh: would a first start gain from writing
# on other threads while one thread decodes? Builds parallel_writes.exe and,
# for each workload that the last bench/run left, times in interleaved rounds
# into empty directories: decoding alone, the serial unpack, the unpack with
# 1, 2 and 4 writer threads fed through a ring of 1 MiB and of 2 MiB, the
# launcher's own first start, and 7za x of the .7z and of the .zip. Then the
# peak private bytes of each (three starts with the driver's sampling), and a
# table per workload.
# Usage: sh bench/experiments/parallel_writes.sh [ROUNDS]   (after sh bench/run)
# Environment: BENCH_BUILD (whose Wine runs it, default out-bench), BENCH_WORK
# (the last run's workloads, default /tmp/onefile-bench), PARALLEL_WRITES_WORK
# (scratch), PARALLEL_WRITES_WORKLOADS (default "mixed scripts large"),
# PARALLEL_WRITES_VARIANTS (default below; WxK is W writers and a ring of
# K KiB in 32 KiB buffers, WxKxP the same in P KiB buffers),
# PARALLEL_WRITES_ONEFILE (a onefile tool: the launcher variant is the payload
# linked by it, as bench/run places it; default: the last run's launcher).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${PARALLEL_WRITES_WORK:-/tmp/onefile-parallel-writes}
rounds=${1:-7}
workloads=${PARALLEL_WRITES_WORKLOADS:-mixed scripts large}
variants=${PARALLEL_WRITES_VARIANTS:-decode serial 1x1024 2x1024 4x1024 1x2048 2x2048 4x2048 launcher 7z zip}
cache="${ONEFILE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/onefile}"
seven_exe="$cache/bench/npm/7zip-bin/package/win/x64/7za.exe"
run="$build/wine-run"

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
fail() { echo "parallel_writes: $*" >&2; exit 1; }

# The decoder the launcher links, as bench/run finds it.
zstd_dir=$(sed -n 's/^ONEFILE_ZSTD_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$zstd_dir" ] || zstd_dir="$cache/zstd-mingw"
[ -x "$run" ] || fail "no Wine runner at $run (set BENCH_BUILD)"
[ -f "$seven_exe" ] || fail "no 7za.exe at $seven_exe (run sh bench/run first)"
mkdir -p "$out"
cxx="x86_64-w64-mingw32-g++-posix -std=gnu++17 -O2 -Wall -Wextra -Werror -static -s"
$cxx -municode -I"$zstd_dir/include" -o "$out/parallel_writes.exe" "$root/bench/experiments/parallel_writes.cpp" \
    "$zstd_dir/launcher/lib/libzstd.a" -lpsapi
$cxx -municode -o "$out/bench_driver.exe" "$root/bench/windows/bench_driver.cpp" -lpsapi
$cxx -o "$out/quick_exit.exe" "$root/bench/windows/quick_exit.cpp"
"$run" --start

# The Wine server of the build's prefix: its processor time around each start
# is the part of the start that no number of threads can overlap.
prefix=${ONEFILE_WINEPREFIX:-$build/wine}
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
server=""
for pid in $(pgrep -x wineserver64 || pgrep -x wineserver || true); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in */"$server_dir") server=$pid ;; esac
done
server_ticks() { [ -n "$server" ] && awk '{ print $14 + $15 }' "/proc/$server/stat" 2>/dev/null || echo 0; }
tick_ms=$((1000 / $(getconf CLK_TCK)))

# measure NAME [--memory] PROGRAM [ARG...]: one start through the driver; the
# driver's line, then what parallel_writes said of itself.
measure() {
    name=$1
    shift
    before=$(server_ticks)
    output=$("$run" "$out/bench_driver.exe" "$@" </dev/null 2>/dev/null || true)
    after=$(server_ticks)
    line=$(printf '%s\n' "$output" | grep '^ms=' || true)
    [ -n "$line" ] || fail "the driver gave nothing for $name"
    echo "$name $line server-ms=$(((after - before) * tick_ms)) $(printf '%s\n' "$output" | grep '^pw ' | sed 's/^pw //' || true)"
}

# start VARIANT [--memory]: one start of a variant into its empty directory.
start() {
    v=$1
    shift
    dir="$o/$v"
    rm -rf "$dir"
    payload=$(winpath "$w/payload.bin")
    case $v in
        decode | serial) measure "$v" "$@" "$out/parallel_writes.exe" "$v" "$payload" "$(winpath "$dir")" ;;
        *x*) measure "$v" "$@" "$out/parallel_writes.exe" parallel "$payload" "$(winpath "$dir")" $(echo "$v" | tr x ' ') ;;
        launcher)
            mkdir -p "$dir"
            ln "$launcher" "$dir/app.exe" 2>/dev/null || cp "$launcher" "$dir/app.exe"
            measure "$v" "$@" "$(winpath "$dir/app.exe")"
            ;;
        7z | zip) measure "$v" "$@" "$(winpath "$seven_exe")" x -bd -y "-o$(winpath "$dir")" "$(winpath "$w/app.$v")" ;;
        *) fail "unknown variant $v" ;;
    esac
}

unpacked() {
    case $1 in
        decode) ;;
        launcher) echo "$o/$1/.vexa/runtime-1.0.12" ;;
        *) echo "$o/$1" ;;
    esac
}

# median FILE NAME KEY
median() {
    grep "^$2 " "$1" | tr ' ' '\n' | grep "^$3=" | cut -d= -f2 | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
              else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

maximum() {
    grep "^$2 " "$1" | tr ' ' '\n' | grep "^$3=" | cut -d= -f2 | sort -g | tail -n 1
}

# The mean of each start's writers' waits, then the median of those.
writer_wait() {
    grep "^$2 " "$1" | tr ' ' '\n' | grep '^writer-wait-ms=' | cut -d= -f2 |
        awk -F, '{ s = 0; for (i = 1; i <= NF; i++) s += $i; print s / NF }' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else printf "%.0f", v[int((NR + 1) / 2)] }'
}

describe_variant() {
    case $1 in
        decode) echo "decode only (contents dropped)" ;;
        serial) echo "serial: decode and write on one thread" ;;
        *x*)
            set -- $(echo "$1" | tr x ' ')
            echo "$1 writer$([ "$1" = 1 ] || echo s), ring of $(awk -v k="$2" 'BEGIN { print k / 1024 }') MiB${3:+ in $3 KiB pieces}"
            ;;
        launcher) echo "the launcher's first start" ;;
        7z) echo "7za x .7z" ;;
        zip) echo "7za x .zip" ;;
    esac
}

table() {
    t="$o/starts.txt"
    m="$o/memory.txt"
    set -- $(cat "$w/describe")
    s7=$(median "$t" 7z ms)
    sz=$(median "$t" zip ms)
    empty=$(maximum "$m" empty private)
    echo "#### Workload $(basename "$w"): $1 files in $4 directories, $(awk -v b="$2" 'BEGIN { printf "%.1f MiB", b / 1048576 }')"
    echo
    echo "$rounds interleaved rounds, medians; the goals are 0.30 of 7za x .7z ($(awk -v a="$s7" 'BEGIN { printf "%.0f", a * 0.3 }') ms)" \
        "and 0.45 of 7za x .zip ($(awk -v a="$sz" 'BEGIN { printf "%.0f", a * 0.45 }') ms). Private bytes: the highest peak the" \
        "driver saw in 3 starts, less an empty process's ($(awk -v b="$empty" 'BEGIN { printf "%.1f MiB", b / 1048576 }'));" \
        "the Wine server's processor time during the start, and the process's own (user + kernel, as it reports it)."
    echo
    echo "| variant | ms | / .7z | / .zip | peak private bytes | Wine server, ms | user + kernel, ms | decoder waited, ms | each writer waited, ms |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for v in $variants; do
        ms=$(median "$t" "$v" ms)
        priv=$(maximum "$m" "$v" private)
        server_ms=$(median "$t" "$v" server-ms)
        cpu="-"
        dw="-"
        ww="-"
        case $v in
            decode | serial | *x*) cpu="$(median "$t" "$v" user-ms) + $(median "$t" "$v" kernel-ms)" ;;
        esac
        case $v in *x*) dw=$(median "$t" "$v" decoder-wait-ms); ww=$(writer_wait "$t" "$v") ;; esac
        awk -v name="$(describe_variant "$v")" -v ms="$ms" -v a="$s7" -v b="$sz" -v p="$priv" -v e="$empty" \
            -v sv="$server_ms" -v cpu="$cpu" -v dw="$dw" -v ww="$ww" \
            'BEGIN { printf "| %s | %.0f | %.3f | %.3f | %.1f MiB | %s | %s | %s | %s |\n", name, ms, ms / a, ms / b, (p - e) / 1048576, sv, cpu, dw, ww }'
    done
    echo
}

for wl in $workloads; do
    w="$bench/$wl"
    [ -f "$w/payload.bin" ] || fail "no workload $w (run sh bench/run first)"
    o="$out/$wl"
    rm -rf "$o"
    mkdir -p "$o"
    launcher="$w/gui/app.exe"
    if [ -n "${PARALLEL_WRITES_ONEFILE:-}" ]; then
        launcher="$o/launcher.exe"
        "$PARALLEL_WRITES_ONEFILE" link "$w/payload.bin" -o "$launcher" --gui \
            --unpack-spec '{PROGRAM_DIR}\.vexa\runtime-1.0.12' >/dev/null
    fi
    echo "== $wl: check" >&2
    for v in $variants; do
        start "$v" >/dev/null
        dir=$(unpacked "$v")
        if [ -n "$dir" ]; then
            diff -r "$w/app" "$dir" >/dev/null || fail "$wl: $v's files differ from the application"
        fi
        rm -rf "$o/$v"
    done
    echo "== $wl: $rounds rounds" >&2
    : >"$o/starts.txt"
    for r in $(seq "$rounds"); do
        # Each round starts one variant further on, so that no variant always
        # follows the same one (and the writeback of its files).
        order=$(echo $variants | awk -v r="$r" '{ for (i = 0; i < NF; i++) printf "%s ", $((i + r - 1) % NF + 1) }')
        for v in $order; do
            start "$v" >>"$o/starts.txt"
            rm -rf "$o/$v"
        done
    done
    echo "== $wl: memory" >&2
    : >"$o/memory.txt"
    for i in 1 2 3; do
        measure empty --memory "$out/quick_exit.exe" >>"$o/memory.txt"
        for v in $variants; do
            start "$v" --memory >>"$o/memory.txt"
            rm -rf "$o/$v"
        done
    done
    bad=$(grep -v ' exit=0 ' "$o/starts.txt" "$o/memory.txt" || true)
    [ -z "$bad" ] || fail "a start failed: $bad"
    table >"$o/table.md"
done
for wl in $workloads; do
    cat "$out/$wl/table.md"
done | tee "$out/table.md"
