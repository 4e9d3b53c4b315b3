#!/usr/bin/env bash
# Reading default.xbe out of sparse whole-disc images of 1, 4 and 16 GiB (they cost no disk):
# bytes read and read calls per lookup must not grow with the image.
#
# Usage: bench/gamefiles_read.sh   (builds a release tree without sanitizers in
# $TOLV_BUILD_DIR/bench)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
cmake -S "$here" -B "$build_root/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_SANITIZE=OFF >/dev/null
cmake --build "$build_root/bench" --target bench_gamefiles_read -j 2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_root/bench/bench/bench_gamefiles_read" "$work"
