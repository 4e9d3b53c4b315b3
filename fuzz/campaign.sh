#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target (or the ones named) for MINUTES each, two at a time,
# on corpora kept under the build tree between campaigns (seeded from fuzz/seeds the first
# time). Prints per target the executions, executions per second, coverage and findings; the
# inputs of findings stay in the build tree.
# Usage: fuzz/campaign.sh [MINUTES] [TARGET...]   (default 5 minutes, all targets; MINUTES may
# be a fraction)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
minutes=${1:-5}
shift || true
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s > 0 ? s : 1) }')
seeds_root="$here/fuzz/seeds"
bin="$build_root/fuzz/fuzz"
kept="$build_root/fuzz-campaign"
mkdir -p "$kept"

build_fuzz >"$kept/build.log" 2>&1 || { tail -n 40 "$kept/build.log"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

run_target() {
  local name=$1
  local corpus="$kept/corpus/$name" found="$kept/findings/$name" log="$kept/logs/$name.log"
  mkdir -p "$corpus" "$found" "$kept/logs"
  if [ -z "$(ls -A "$corpus")" ] && [ -d "$seeds_root/$name" ]; then cp -r "$seeds_root/$name/." "$corpus/"; fi
  # A finding ends the target's run; its input is written under findings/.
  "$bin/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 \
    -artifact_prefix="$found/" "$corpus" >"$log" 2>&1 || true
}

summary() {
  local name=$1 log="$kept/logs/$1.log"
  local execs rate cov ft corp finds
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corp=$(find "$kept/corpus/$name" -type f | wc -l)
  finds=$(find "$kept/findings/$name" -type f -newer "$kept/started" | wc -l)
  printf '%-18s %12s %9s %7s %8s %7s %9s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$corp" "$finds"
}

touch "$kept/started"
echo "fuzzing ${#targets[@]} targets for $minutes min each, two at a time; corpora in $kept/corpus"
running=0
for name in "${targets[@]}"; do
  if [ ! -x "$bin/$name" ]; then echo "no such target: $name" >&2; exit 2; fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then wait -n; running=$((running - 1)); fi
done
wait

printf '%-18s %12s %9s %7s %8s %7s %9s\n' target executions 'exec/s' cov features corpus findings
status=0
for name in "${targets[@]}"; do
  summary "$name"
  if [ -n "$(find "$kept/findings/$name" -type f -newer "$kept/started")" ]; then status=1; fi
done
if [ "$status" -ne 0 ]; then
  echo "findings (inputs under $kept/findings, logs under $kept/logs):"
  find "$kept/findings" -type f -newer "$kept/started" | sed 's/^/  /'
fi
exit $status
