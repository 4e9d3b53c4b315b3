#!/usr/bin/env bash
# A seconds-long run of every fuzz target, from its corpus kept in fuzz/corpus/<target>/ and
# its seeds in fuzz/seeds/<target>/ (both only read; what the run finds is dropped). Longer
# runs: fuzz/campaign.sh. One line when all pass; a failing target's report otherwise.
set -euo pipefail
dir=$1
seconds=${TOLV_FUZZ_SECONDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
status=0
ran=()
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  scratch=$(mktemp -d)
  inputs=()
  for d in "$here/corpus/$name" "$here/seeds/$name"; do [ -d "$d" ] && inputs+=("$d"); done
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$scratch" "${inputs[@]}" \
      >"$scratch.log" 2>&1; then
    echo "-- $name (${seconds}s) FAILED:"
    tail -n 40 "$scratch.log"
    status=1
  fi
  ran+=("${name#fuzz_}")
  rm -rf "$scratch" "$scratch.log"
done
[ $status -eq 0 ] && echo "fuzz_* ${seconds}s each, no finding: ${ran[*]}"
exit $status
