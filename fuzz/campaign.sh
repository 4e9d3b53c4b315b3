#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target (or the ones named) until it has run MINUTES or, with
# --runs, that many executions, one target at a time (--jobs N for more at once). Each target
# starts from its corpus kept in the repository, fuzz/corpus/<target>/, and its seeds,
# fuzz/seeds/<target>/ (a new target has only those); what it finds is merged back into
# fuzz/corpus/<target>/ with libFuzzer's -merge=1, the smallest set of inputs that keeps the
# coverage of the old and the new, ready to commit. Prints per target the executions, their
# rate (per second of wall time and per second of the target's own CPU time, which the
# machine's other load disturbs less), coverage, the merged corpus and findings; the inputs
# of findings stay under the build tree, and the corpus of a target with a finding is not
# merged.
# Usage: fuzz/campaign.sh [--runs N] [--jobs N] [MINUTES] [TARGET...]
#        (default 5 minutes, or no time limit with --runs; MINUTES may be a fraction)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
runs=0
parallel=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    *) break ;;
  esac
done
minutes=
if [[ ${1:-} =~ ^[0-9]*\.?[0-9]+$ ]]; then minutes=$1; shift; fi
if [ -z "$minutes" ]; then
  if [ "$runs" -gt 0 ]; then minutes=0; else minutes=5; fi
fi
seconds=$(awk -v m="$minutes" 'BEGIN { print int(m * 60) }')
if [ "$runs" -eq 0 ] && [ "$seconds" -le 0 ]; then seconds=1; fi
kept_root="$here/fuzz/corpus"
seeds_root="$here/fuzz/seeds"
bin="$build_root/fuzz/fuzz"
work="$build_root/fuzz-campaign"
mkdir -p "$work"

build_fuzz >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

# The kept corpus and the seeds, as libFuzzer's read-only corpus folders.
inputs_of() {
  local name=$1
  [ -d "$kept_root/$name" ] && echo "$kept_root/$name"
  [ -d "$seeds_root/$name" ] && echo "$seeds_root/$name"
  return 0
}

run_target() {
  local name=$1
  local grown="$work/grown/$name" found="$work/findings/$name" log="$work/logs/$name.log"
  local limits=() inputs
  rm -rf "$grown" "$found"
  mkdir -p "$grown" "$found" "$work/logs"
  mapfile -t inputs < <(inputs_of "$name")
  [ "$seconds" -gt 0 ] && limits+=(-max_total_time="$seconds")
  [ "$runs" -gt 0 ] && limits+=(-runs="$runs")
  # New inputs go to the first folder; a finding ends the target's run and its input is
  # written under findings/.
  /usr/bin/time -f '%U %S' -o "$work/logs/$name.cpu" \
    "$bin/$name" "${limits[@]}" -print_final_stats=1 -timeout=25 -artifact_prefix="$found/" \
    "$grown" "${inputs[@]}" >"$log" 2>&1 || true
  if [ -n "$(ls -A "$found")" ]; then return; fi
  # Everything the target has seen, minimised into a fresh folder that replaces the kept one.
  local merged="$work/merged/$name"
  rm -rf "$merged"
  mkdir -p "$merged"
  if "$bin/$name" -merge=1 "$merged" "${inputs[@]}" "$grown" >"$work/logs/$name.merge.log" 2>&1; then
    rm -rf "${kept_root:?}/$name"
    mkdir -p "$kept_root"
    mv "$merged" "$kept_root/$name"
  else
    echo "$name: merging failed, fuzz/corpus/$name left as it was (see $work/logs/$name.merge.log)" >&2
  fi
}

summary() {
  local name=$1 log="$work/logs/$1.log"
  local execs rate cpu cov ft files bytes finds
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cpu=$(awk -v n="${execs:-0}" '{ s = $1 + $2 } END { if (s > 0) printf "%.0f", n / s; else print "?" }' \
    "$work/logs/$name.cpu" 2>/dev/null || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  files=$(find "$kept_root/$name" -type f 2>/dev/null | wc -l)
  bytes=$(find "$kept_root/$name" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  finds=$(find "$work/findings/$name" -type f | wc -l)
  printf '%-18s %12s %8s %8s %6s %8s %6s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "$cpu" \
    "${cov:-?}" "${ft:-?}" "$files" "$bytes" "$finds"
}

limit="$minutes min"
if [ "$runs" -gt 0 ]; then
  limit="$runs runs"
  if [ "$seconds" -gt 0 ]; then limit="$limit or $minutes min"; fi
fi
echo "fuzzing ${#targets[@]} targets for $limit each, $parallel at a time; corpora in $kept_root"
running=0
for name in "${targets[@]}"; do
  if [ ! -x "$bin/$name" ]; then echo "no such target: $name" >&2; exit 2; fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
done
wait

printf '%-18s %12s %8s %8s %6s %8s %6s %8s %8s\n' target executions 'exec/s' 'exec/cpu' cov \
  features inputs bytes findings
status=0
for name in "${targets[@]}"; do
  summary "$name"
  if [ -n "$(ls -A "$work/findings/$name")" ]; then status=1; fi
done
find "$kept_root" -type f -printf '%s\n' |
  awk '{ s += $1; n++ } END { printf "corpora in all: %d inputs, %.0f KB\n", n, s / 1024 }'
if [ "$status" -ne 0 ]; then
  echo "findings (inputs under $work/findings, logs under $work/logs):"
  find "$work/findings" -type f | sed 's/^/  /'
fi
exit $status
