#!/usr/bin/env bash
# The game files list outside a start, on a synthetic disc image (a few hundred files, 1 KB to
# 300 MB; make_game_fixtures bench-image) and its list (tolv-tool game-files), natively:
#  - an unpack with the list (each listed file hashed from the bytes written) against the same
#    unpack without it, alternating; goal: at most 5 % longer;
#  - the one-time check's hashing (the check window's workers, bench/game_files_bench.cpp)
#    against a plain parallel read of the same files (find | xargs -P4 dd), both from the page
#    cache, in the same run; goal: at least 0.9 times the plain read's rate. The plain read
#    hashes nothing; the bench also prints the largest file's read and SHA-256 alone on one
#    thread, which no check can beat, as a rate for the whole tree (the check's ceiling).
# Medians of RUNS.
#
# Usage: bench/game_files.sh [MB] [RUNS]    (default 1024 MB, 5 runs)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
mb=${1:-1024}
runs=${2:-5}
cmake -S "$here" -B "$build_root/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_SANITIZE=OFF >/dev/null
cmake --build "$build_root/bench" --target tolv-tool make_game_fixtures game_files_bench -j "$jobs" >/dev/null
tool=$build_root/bench/tools/tolv-tool
bench=$build_root/bench/bench/game_files_bench

work=$(mktemp -d "${TOLV_BENCH_DIR:-/var/tmp}/tolv-game-files-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build_root/bench/tests/support/make_game_fixtures" bench-image "$work/image.iso" "$mb"
"$tool" extract "$work/image.iso" "$work/tree" >/dev/null 2>&1
"$tool" game-files "$work/tree" >"$work/game-files.txt"
bytes=$(find "$work/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "image: $(($(stat -c %s "$work/image.iso") >> 20)) MiB, $(grep -vc '^#' "$work/game-files.txt") files listed, $((bytes / 1000000)) MB of file data"

echo "== unpack"
"$bench" unpack "$work/image.iso" "$work/game-files.txt" "$work/out" "$runs"
rm -rf "$work/out"

echo "== one-time check against a plain parallel read (page cache warm for both)"
# dd, not cat: cat may hand a file to /dev/null without reading it.
plain_read() { (cd "$work/tree" && find . -type f -print0 | xargs -0 -P4 -I{} dd if={} of=/dev/null bs=1M status=none); }
plain_read
rates=()
for _ in $(seq "$runs"); do
  t0=$(date +%s.%N); plain_read; t1=$(date +%s.%N)
  rates+=("$(echo "$bytes / 1000000 / ($t1 - $t0)" | bc -l)")
done
plain=$(printf '%s\n' "${rates[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'plain read (xargs -P4 dd): %.0f MB/s  (median of %d)\n' "$plain" "$runs"
line=$("$bench" check "$work/tree" "$work/game-files.txt" "$runs")
echo "$line"
ours=$(echo "$line" | sed -n 's/^one-time check: \([0-9.]*\) MB\/s.*/\1/p')
echo "$ours $plain" | awk '{r = $1 / $2; printf "ratio check / plain read: %.2f  (goal >= 0.9: %s)\n", r, (r >= 0.9 ? "met" : "not met")}'
ceiling=$(echo "$line" | sed -n 's/.*the check.s ceiling is \([0-9.]*\) MB\/s.*/\1/p')
[ -n "$ceiling" ] && echo "$ceiling $plain" | awk '{printf "ratio ceiling / plain read: %.2f  (the most any check that hashes each file on one thread can reach here)\n", $1 / $2}'
