#!/usr/bin/env bash
# The unpack's cost per file under Wine: unpack_create_bench (extract_image of an image of many
# small files, into an empty target as the unpack window leaves it) against a bare loop that
# makes the same folders and files with CreateFileW, alternately in one Wine session; medians
# and their ratio per shape. The goal is a ratio of at most 1.3.
#
# Usage: bench/unpack_create.sh [RUNS] [FILE_BYTES] [SHAPE...]
#   (default 3 runs of 1024-byte files; shapes 0x13000 and 13x1000: 13,000 files in the top
#   folder, 13 folders of 1,000)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
work=""
trap '[ -z "$work" ] || rm -rf "$work"; stop_all' EXIT
runs=${1:-3}
bytes=${2:-1024}
shift $(( $# > 2 ? 2 : $# ))
bootstrap >/dev/null
cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
cmake --build "$build_root/windows" -j "$jobs" --target unpack_create_bench >/dev/null
work=$(mktemp -d "${TOLV_BENCH_DIR:-/var/tmp}/tolv-unpack-create.XXXXXX")
start_wine
wine "$build_root/windows/bench/unpack_create_bench.exe" "$(winepath -w "$work")" "$runs" "$bytes" "$@"
