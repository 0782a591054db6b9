#!/bin/sh
# bench/experiments/variants.sh: the decode speeds behind the earlier build
# changes. Builds decoder-only zstd variants for mingw (from Debian's source
# package, fetched the way scripts/setup does) and times each decoder on
# PAYLOAD (default: the payload of the last bench/run) under Wine.
# Usage: sh bench/experiments/variants.sh [PAYLOAD]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/bench/experiments"
out=${VARIANTS_WORK:-/tmp/onefile-variants}
payload=${1:-${BENCH_WORK:-/tmp/onefile-bench}/payload.bin}
run="${BENCH_BUILD:-$root/out-bench}/wine-run"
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

# variant NAME PATCH(0|1) FLAGS...: a decoder-only libzstd.a and decode_speed.exe
variant() {
    name=$1 patch=$2
    shift 2
    src="$out/src-$name"
    rm -rf "$src"
    cp -r "$out/zstd-src" "$src"
    [ "$patch" = 1 ] && (cd "$src" && python3 "$here/zstd_asm_win64.py")
    make -s -C "$src/lib" -j"$(nproc)" libzstd.a CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
        ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
        MOREFLAGS="-DZSTD_NO_TRACE -DDEBUGLEVEL=0 -ffunction-sections -fdata-sections $*" >/dev/null 2>&1
    mkdir -p "$out/$name"
    cp "$src/lib/libzstd.a" "$out/$name/"
    x86_64-w64-mingw32-g++-posix -O2 -static -municode -s -I"$src/lib" -o "$out/$name/decode_speed.exe" \
        "$here/decode_speed.cpp" "$out/$name/libzstd.a"
}

variant current 0 -O2
variant nobmi2 0 -O2 -DDYNAMIC_BMI2=0
variant os 0 -Os -DDYNAMIC_BMI2=0
variant asm 1 -O2
variant asm-bmi2-only 1 -O2 -mbmi2 -DDYNAMIC_BMI2=0

if [ -f "$payload" ]; then
    echo "decode speed of $payload (best of 5 in-process, 4 rounds):"
    "$run" --start
    for r in 1 2 3 4; do
        for v in current nobmi2 os asm asm-bmi2-only; do
            echo "$v $("$run" "$out/$v/decode_speed.exe" "Z:$(echo "$payload" | sed 's|/|\\|g')")"
        done
    done | awk '{ if ($2 > best[$1]) best[$1] = $2; all[$1] = all[$1] " " $2 }
                END { for (v in best) printf "%-16s best %4d MB/s; rounds:%s\n", v, best[v], all[v] }'
fi
