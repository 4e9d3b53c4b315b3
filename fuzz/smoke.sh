#!/usr/bin/env bash
# A seconds-long run of every fuzz target on its seed corpus; longer runs are done by hand.
# One line when all pass; a failing target's report otherwise.
set -euo pipefail
dir=$1
seconds=${TOLV_FUZZ_SECONDS:-5}
status=0
ran=()
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$(dirname "$0")/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    echo "-- $name (${seconds}s) FAILED:"
    tail -n 40 "$corpus.log"
    status=1
  fi
  ran+=("${name#fuzz_}")
  rm -rf "$corpus" "$corpus.log"
done
[ $status -eq 0 ] && echo "fuzz_* ${seconds}s each, no finding: ${ran[*]}"
exit $status
