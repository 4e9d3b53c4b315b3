#!/usr/bin/env bash
# sha256_file on a 512 MB file natively against sha256sum on the same file, in the same run.
# Usage: bench/setup_sha256.sh [SIZE_MB] [RUNS]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
size_mb=${1:-512}
runs=${2:-5}
tree=$build_root/bench-native
cmake -S "$here" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_SANITIZE=OFF >/dev/null
cmake --build "$tree" --target bench_setup_sha256 -j "$jobs" >/dev/null
data=$(mktemp -d "${TMPDIR:-/tmp}/tolv-bench-sha256.XXXXXX")
trap 'rm -rf "$data"' EXIT
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$data/big.bin"
cat "$data/big.bin" > /dev/null  # both sides read from the page cache
"$tree/bench/bench_setup_sha256" "$data/big.bin" "$runs"
