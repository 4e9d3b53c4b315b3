#!/usr/bin/env bash
# Unpacking a Python-like tools archive: tolv-tool untar (the setup's unpacker) against
# `tar xzf` of the same archive into an empty folder, in the same run; and, when a Windows
# build is there, tolv-tool.exe untar under Wine beside them. Then the hostile archives of
# tests/support/make_hostile_targz.py (entries claiming gigabytes, data after the end, a path
# 2,000 folders deep, ...): time, peak memory and outcome of each, ours beside GNU tar's, the
# worst peak against its 64 MB goal, and the deep path under Wine.
#
# Usage: bench/targz_bench.sh [TOLV_TOOL] [RUNS] [TOLV_TOOL_EXE]
# Without TOLV_TOOL a release build without sanitizers is made in $TOLV_BUILD_DIR/bench.
# Without TOLV_TOOL_EXE, $TOLV_BUILD_DIR/windows/tools/tolv-tool.exe when it exists.
# TOLV_HOSTILE_GIB (default 2) sizes the hostile claims; 0 leaves that part out.
# The archive is made here with GNU tar from the machine's own Python library folders.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
tool=${1:-}
runs=${2:-5}
exe=${3:-$build_root/windows/tools/tolv-tool.exe}
# The whole-archive unpacker this one replaced peaked at 123 MB on this tree.
goal_ratio=1.5 goal_rss_mb=123
if [ -z "$tool" ]; then
  cmake -S "$here" -B "$build_root/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLV_SANITIZE=OFF >/dev/null
  cmake --build "$build_root/bench" --target tolv-tool -j 2 >/dev/null
  tool=$build_root/bench/tools/tolv-tool
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archive=$work/python.tar.gz
sources=()
for d in /usr/lib/python3.*; do [ -d "$d" ] && sources+=("${d#/}"); done
[ -d /usr/lib/python3 ] && sources+=(usr/lib/python3)
tar czf "$archive" --sort=name \
  --transform 's,^usr/lib/python3\.[0-9]*,python/Lib,;s,^usr/lib/python3,python/Lib/vendor,' \
  -C / "${sources[@]}"
entries=$(tar tzf "$archive" | wc -l)
inflated=$(gzip -dc "$archive" | wc -c)
compressed=$(stat -c %s "$archive")
calc() { awk "BEGIN { print $1 }"; }
printf 'archive: %d entries, %.1f MB compressed, %.1f MB of tar\n' \
  "$entries" "$(calc "$compressed / 1000000")" "$(calc "$inflated / 1000000")"

# One timed run: seconds and peak resident memory (KB) from /usr/bin/time -v.
timed() {
  local out=$1
  shift
  rm -rf "$out" && mkdir -p "$out"
  sync
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$wall $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=() theirs=() gunzip=() wine_runs=() ours_rss=0 tar_rss=0
if [ -f "$exe" ]; then
  start_wine "$work/wineprefix"
  trap 'stop_all; rm -rf "$work"' EXIT
fi
for i in $(seq "$runs"); do
  read -r t _ < <(timed "$work/none" sh -c "gzip -dc '$archive' >/dev/null")
  gunzip+=("$t")
  read -r t m < <(timed "$work/ours" "$tool" untar "$archive" "$work/ours")
  ours+=("$t"); [ "$m" -gt "$ours_rss" ] && ours_rss=$m
  read -r t m < <(timed "$work/tar" tar xzf "$archive" -C "$work/tar")
  theirs+=("$t"); tar_rss=$m
  if [ -f "$exe" ]; then
    read -r t _ < <(timed "$work/wine" wine "$exe" untar "Z:$archive" "Z:$work/wine")
    wine_runs+=("$t")
  fi
done
files_ours=$(find "$work/ours" -type f | wc -l)
files_tar=$(find "$work/tar" -type f | wc -l)
echo "regular files: ours $files_ours, tar $files_tar (tar also makes links)"
if diff -r --no-dereference "$work/ours" "$work/tar" | grep -qv '^Only in '; then
  echo "WARNING: files unpacked by both differ"
fi

ours_med=$(printf '%s\n' "${ours[@]}" | median)
tar_med=$(printf '%s\n' "${theirs[@]}" | median)
printf 'tolv-tool untar: median %.3f s of %d runs (%s), peak memory %.1f MB (goal <= %d MB)\n' \
  "$ours_med" "$runs" "${ours[*]}" "$(calc "$ours_rss / 1024")" "$goal_rss_mb"
printf 'tar xzf:         median %.3f s of %d runs (%s), peak memory %.1f MB\n' \
  "$tar_med" "$runs" "${theirs[*]}" "$(calc "$tar_rss / 1024")"
printf 'gzip -dc alone:  median %.3f s (what tar xzf runs beside itself on the other core)\n' \
  "$(printf '%s\n' "${gunzip[@]}" | median)"
printf 'ratio tar / ours: %.2f (goal >= %s)\n' "$(calc "$tar_med / $ours_med")" "$goal_ratio"
if [ -f "$exe" ]; then
  if diff -r "$work/ours" "$work/wine" >/dev/null; then same="same files as natively"; else same="WARNING: files differ from the native unpack"; fi
  wine_med=$(printf '%s\n' "${wine_runs[@]}" | median)
  printf 'tolv-tool.exe untar under Wine: median %.3f s (%s), %s; tar xzf / it: %.2f\n' \
    "$wine_med" "${wine_runs[*]}" "$same" "$(calc "$tar_med / $wine_med")"
else
  echo "tolv-tool.exe untar under Wine: not measured ($exe is not built)"
fi

# --- hostile archives ---
gib=${TOLV_HOSTILE_GIB:-2}
[ "$gib" = 0 ] && exit 0
hostile=$work/hostile
python3 "$here/tests/support/make_hostile_targz.py" "$hostile" "$gib"
goal_hostile_mb=64 worst_rss=0 worst_case=""
# One unpack of a hostile archive: seconds, peak KB, exit code and the message's last words.
outcome() {
  local out=$1
  shift
  rm -rf "$out" && mkdir -p "$out"
  local rc=0
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || rc=$?
  local said
  said=$(tail -n 1 "$work/err.txt" | sed 's/.*\(.\{48\}\)$/...\1/')
  echo "$(tail -n 1 "$work/time.txt") $rc ${said:-ok}"
}
echo
echo "hostile archives (claims of ${gib} GiB): seconds, peak MB, exit code, last words"
while read -r name expect; do
  read -r t m rc said < <(outcome "$work/h-ours" "$tool" untar "$hostile/$name.tar.gz" "$work/h-ours")
  verdict="  UNEXPECTED (want: $expect)"
  if [ "$expect" = ok ]; then [ "$rc" = 0 ] && verdict=""; else grep -qF -- "$expect" "$work/err.txt" && verdict=""; fi
  # GNU tar would make the device node: left out, its data still read through. It takes
  # minutes over the deep path (each entry walks it anew): stopped after a minute (rc 124).
  read -r tt tm trc tsaid < <(outcome "$work/h-tar" timeout 60 tar xzf "$hostile/$name.tar.gz" \
    --exclude=python/device -C "$work/h-tar")
  [ "$m" -gt "$worst_rss" ] && worst_rss=$m worst_case=$name
  printf '  %-30s ours %6.2f s %7.1f MB rc %s %s%s\n' "$name" "$t" "$(calc "$m / 1024")" "$rc" "$said" "$verdict"
  printf '  %-30s tar  %6.2f s %7.1f MB rc %s %s\n' "" "$tt" "$(calc "$tm / 1024")" "$trc" "$tsaid"
done <"$hostile/cases.txt"
printf 'worst peak of ours: %.1f MB (%s; goal < %d MB)\n' "$(calc "$worst_rss / 1024")" "$worst_case" "$goal_hostile_mb"
if [ -f "$exe" ]; then
  for deep in deep-255 deep-2000; do
    read -r t _ < <(timed "$work/h-wine" wine "$exe" untar "Z:$hostile/$deep.tar.gz" "Z:$work/h-wine")
    read -r tt _ < <(timed "$work/h-ours" "$tool" untar "$hostile/$deep.tar.gz" "$work/h-ours")
    ratio=$(awk -v a="$t" -v b="$tt" 'BEGIN { print (b > 0) ? a / b : 0 }')
    printf '%s under Wine: %.2f s (goal < 5 s); ours natively %.2f s; Wine / native: %.0f\n' \
      "$deep" "$t" "$tt" "$ratio"
  done
fi
