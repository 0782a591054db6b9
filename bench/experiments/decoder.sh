#!/bin/sh
# bench/experiments/decoder.sh: what zstd's faster decoder paths buy on whole
# starts. Builds three decoder-only zstd libraries for mingw with the flags of
# scripts/setup (from Debian's source package, fetched the way scripts/setup
# does):
#   nobmi2  -DDYNAMIC_BMI2=0, what scripts/setup builds today
#   bmi2    -DDYNAMIC_BMI2=1: zstd's BMI2 copies of its hot C functions,
#           chosen at run time by the processor (cpuid)
#   asm     as bmi2, with the x86-64 assembly Huffman loops enabled for Win64
#           by zstd_asm_win64.py; zstd runs them only on the BMI2 path
# builds a packer with each (their launcher images differ only in the
# decoder), links the payload of each workload of the last bench/run into one
# launcher per library with its `onefile link`,
# and times warm and first starts of all of them in interleaved rounds.
# Prints medians, each against nobmi2, and every stub's size.
# Usage: sh bench/experiments/decoder.sh   (after sh bench/run)
# Environment: BENCH_BUILD, BENCH_WORK as for bench/run; DECODER_RUNS (rounds,
# default 7); DECODER_WORKLOADS (default: every workload the last run left).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/experiments"
build=${BENCH_BUILD:-$root/out-bench}
bench=${BENCH_WORK:-/tmp/onefile-bench}
out=${DECODER_WORK:-/tmp/onefile-decoder}
runs=${DECODER_RUNS:-7}
run="$build/wine-run"
bin="$bench/bin"
zstd_dir=$(sed -n 's/^ONEFILE_ZSTD_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$zstd_dir" ] || zstd_dir="${ONEFILE_CACHE:-$HOME/.cache/onefile}/zstd-mingw"
variants="nobmi2 bmi2 asm"
mkdir -p "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/apt/parts" "$out/dl"

if [ ! -d "$out/zstd-src" ]; then
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN{RS="";ORS="\n\n"} !/security/' "$f" | sed 's/^Types: deb$/Types: deb-src/' >"$out/apt/parts/$(basename "$f")"
    done
    [ -f /etc/apt/sources.list ] && { grep -E '^deb ' /etc/apt/sources.list | grep -v security |
        sed 's/^deb /deb-src /' >"$out/apt/parts/main.list" || true; }
    aptopts="-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts=$out/apt/parts
-o Dir::State::Lists=$out/apt/lists -o Dir::Cache=$out/apt/cache -o APT::Sandbox::User=root"
    apt-get $aptopts update -qq
    (cd "$out/dl" && apt-get $aptopts source --download-only libzstd >/dev/null)
    mkdir -p "$out/zstd-src"
    tar -C "$out/zstd-src" --strip-components=1 -xf "$(ls "$out"/dl/libzstd_*.orig.tar.* | grep -v '\.asc$' | head -n 1)"
fi

# library NAME PATCH(0|1) BMI2(0|1): a packer of its own, configured like the
# bench's build but with this decoder in place of the decoder library that
# scripts/setup made: the packer carries the launcher images it links.
library() {
    src="$out/src-$1"
    rm -rf "$src" "$out/zstd-$1"
    cp -r "$out/zstd-src" "$src"
    [ "$2" = 1 ] && (cd "$src" && python3 "$here/zstd_asm_win64.py")
    make -s -C "$src/lib" -j"$(nproc)" libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
        ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
        MOREFLAGS="-O2 -DZSTD_NO_TRACE -DDEBUGLEVEL=0 -DDYNAMIC_BMI2=$3 -ffunction-sections" >/dev/null 2>&1
    cp -r "$zstd_dir" "$out/zstd-$1"
    cp "$src/lib/libzstd.a" "$out/zstd-$1/launcher/lib/libzstd.a"
    rm -rf "$src"
    [ -f "$out/build-$1/build.ninja" ] || cmake -S "$root" -B "$out/build-$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DONEFILE_ZSTD_DIR="$out/zstd-$1" >/dev/null
    cmake --build "$out/build-$1" --target onefile >"$out/build-$1.log" 2>&1 || { tail -20 "$out/build-$1.log"; exit 1; }
}
library nobmi2 0 0
library bmi2 0 1
library asm 1 1

winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
measure() {
    line=$("$run" "$bin/bench_driver.exe" "$2" </dev/null 2>/dev/null | grep '^ms=' || true)
    case "$line" in *" exit=0 "*) echo "$1 $line" ;; *) echo "decoder: $1 failed: $line" >&2; exit 1 ;; esac
}
median() {
    grep "^$2 " "$1" | sed 's/.*ms=\([0-9.]*\).*/\1/' | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

workloads=${DECODER_WORKLOADS:-$(for d in "$bench"/*/payload.bin; do basename "$(dirname "$d")"; done)}
"$run" --start
echo "stub sizes (GUI launcher less its payload):"
for name in $workloads; do
    for v in $variants; do
        mkdir -p "$out/$name/$v"
        "$out/build-$v/bin/onefile" link "$bench/$name/payload.bin" -o "$out/$name/$v/app.exe" \
            --unpack-spec '{PROGRAM_DIR}\.vexa\runtime-1.0.12' >/dev/null
        [ "$name" = "$(echo $workloads | cut -d' ' -f1)" ] &&
            echo "  $v: $(( $(stat -c %s "$out/$name/$v/app.exe") - $(stat -c %s "$bench/$name/payload.bin") )) bytes"
    done
done

for name in $workloads; do
    t="$out/$name/starts.txt"
    : >"$t"
    for v in $variants; do
        measure "prime-$v" "$(winpath "$out/$name/$v/app.exe")" >/dev/null
    done
    for i in $(seq "$runs"); do
        for v in $variants; do
            measure "warm-$v" "$(winpath "$out/$name/$v/app.exe")"
        done
        for v in $variants; do
            rm -rf "$out/$name/$v/.vexa"
            measure "first-$v" "$(winpath "$out/$name/$v/app.exe")"
        done
    done >>"$t"
    echo "$name ($runs interleaved rounds, medians in ms, ratio to nobmi2):"
    for kind in warm first; do
        base=$(median "$t" "$kind-nobmi2")
        line="  $kind:"
        for v in $variants; do
            m=$(median "$t" "$kind-$v")
            line="$line $v $m ($(awk -v a="$m" -v b="$base" 'BEGIN { printf "%.3f", a / b }'))"
        done
        echo "$line"
    done
done
