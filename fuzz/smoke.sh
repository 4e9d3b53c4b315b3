#!/usr/bin/env bash
# A seconds-long run of every fuzz target on its seed corpus; longer runs are done by hand.
set -euo pipefail
dir=$1
seconds=${TOLV_FUZZ_SECONDS:-5}
status=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$(dirname "$0")/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  echo "-- $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    tail -n 40 "$corpus.log"
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
