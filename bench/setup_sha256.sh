#!/usr/bin/env bash
# sha256_file against the SHA extensions' compute limit, measured in the same run: natively on
# a cached 512 MiB file (reference: openssl speed -evp sha256, 16 KiB blocks), then under Wine
# on a cached 100 MB file (reference: the same block function on a buffer in the cache; the
# 64 KiB read loop it replaced is printed beside it).
# Usage: bench/setup_sha256.sh [SIZE_MB] [ROUNDS] [WINE_SIZE_MB]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
size_mb=${1:-512}
rounds=${2:-7}
wine_mb=${3:-100}
tree=$build_root/bench-native
cmake -S "$here" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_SANITIZE=OFF >/dev/null
cmake --build "$tree" --target bench_setup_sha256 -j "$jobs" >/dev/null
data=$(mktemp -d "${TMPDIR:-/tmp}/tolv-bench-sha256.XXXXXX")
trap 'rm -rf "$data"; stop_all' EXIT
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$data/big.bin"
cat "$data/big.bin" > /dev/null  # read from the page cache, like the engine at every start
echo "== native, ${size_mb} MiB"
"$tree/bench/bench_setup_sha256" "$data/big.bin" "$rounds" 0.9

bootstrap >/dev/null
cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
cmake --build "$build_root/windows" --target bench_setup_sha256 -j "$jobs" >/dev/null
head -c "$((wine_mb * 1000 * 1000))" "$data/big.bin" > "$data/engine.bin"
rm -f "$data/big.bin"
cat "$data/engine.bin" > /dev/null
start_wine
echo "== Wine, ${wine_mb} MB"
wine "$build_root/windows/bench/bench_setup_sha256.exe" "Z:$data/engine.bin" "$rounds" 0.9
