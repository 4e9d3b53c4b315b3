#!/usr/bin/env bash
# Time from TOLV-PC.exe's start to the engine running, on a portable sample release, against
# the least a launcher can be (bench/bare_launch.cpp: a static console exe that only calls
# CreateProcessW on the same stand-in engine and waits); both under Wine in one session,
# alternating, medians printed with their ratio and the goal. Cases: the game on the command
# line (the figure the goal is for) and the game remembered in the settings. All of it runs on
# one CPU (see below).
#
# Usage: bench/startup.sh [RUNS] [kit|media]   (default 15 runs)
# With "media" the game has a Media of 4,500 files in 150 folders, timed twice: in a release
# without game-files.txt (the online-only walk alone) and in one with it (the same walk also
# comparing names, sizes and identities; its one-time check is done before the timed starts).
# Whether the walk could hide behind the engine's creation: the media case also times how much
# of the engine's start a suspended creation covers (bench/suspended_start_bench.cpp).
# With "kit" the release ships a build kit and a 100 MB engine named in kit/expected.txt: the
# launcher hashes the engine at its first start and afterwards goes by the digest it remembered
# for that very file (build/engine.identity), as long as nothing about the file changed; the
# kit release is also timed against the same launcher in a plain release.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
trap stop_all EXIT
runs=${1:-15}
kit=${2:-}
bootstrap >/dev/null
cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
cmake --build "$build_root/windows" -j "$jobs" \
  --target TOLV-PC stand_in_engine make_game_fixtures bare_launch startup_bench game_files_walk_bench \
  suspended_start_bench >/dev/null

# One CPU for everything from here on (Xvfb, Wine and every process they start): on a VM a
# process woken on the idle other CPU can wait tens of milliseconds to run, at random, which
# swings a 15-run median by a third either way. TOLV_BENCH_ALL_CPUS=1 measures across all.
if [ -z "${TOLV_BENCH_ALL_CPUS:-}" ] && command -v taskset >/dev/null; then
  taskset -p -c "$(($(nproc) - 1))" $$ >/dev/null
fi

win=$build_root/windows
work=$build_root/bench-startup
rm -rf "$work"
release=$work/release
mkdir -p "$release/engine" "$release/portable"
cp "$win/launcher/TOLV-PC.exe" "$release/"
cp "$win/tests/support/stand_in_engine.exe" "$release/engine/tolv_recomp.exe"
echo "1.0.0-bench" > "$release/VERSION"
goal=1.25
if [ "$kit" = kit ]; then
  # A PE file with bytes appended still runs: the stand-in engine grows to about 100 MB.
  head -c 100000000 /dev/urandom >> "$release/engine/tolv_recomp.exe"
  mkdir -p "$release/kit"
  echo '{}' > "$release/kit/kit.json"
  printf 'engine_sha256=%s\n' "$(sha256sum "$release/engine/tolv_recomp.exe" | cut -d' ' -f1)" \
    > "$release/kit/expected.txt"
  echo "kit release: engine of $(stat -c %s "$release/engine/tolv_recomp.exe") bytes, named in kit/expected.txt"
  plain=$work/plain
  mkdir -p "$plain/engine" "$plain/portable"
  cp "$win/launcher/TOLV-PC.exe" "$release/VERSION" "$plain/"
  cp "$release/engine/tolv_recomp.exe" "$plain/engine/"  # the same engine: only the kit differs
fi

start_xvfb
start_wine
winpath() { echo "Z:$1" | tr / '\\'; }
wine "$(winpath "$win/tests/support/make_game_fixtures.exe")" game-folder "$(winpath "$work/game")" >/dev/null
if [ "$kit" = media ]; then
  for d in $(seq 150); do
    mkdir -p "$work/game/Media/d$d"
    for f in $(seq 30); do head -c $((1000 + f * 37)) /dev/zero > "$work/game/Media/d$d/f$f.bin"; done
  done
  echo "game: $(find "$work/game/Media" -type f | wc -l) files in $(find "$work/game/Media" -mindepth 1 -type d | wc -l) folders under Media"
  bench_pair() {
    wine "$(winpath "$win/bench/startup_bench.exe")" "$(winpath "$1/TOLV-PC.exe")" \
      "$(winpath "$win/bench/bare_launch.exe")" "$(winpath "$1/engine/tolv_recomp.exe")" \
      "$(winpath "$work/game")" "$(winpath "$work/stamp.txt")" "$runs" "$goal" | tr -d '\r'
  }
  echo "== without game-files.txt"
  bench_pair "$release"
  listed=$work/listed
  mkdir -p "$listed/engine" "$listed/portable"
  cp "$release/TOLV-PC.exe" "$release/VERSION" "$listed/"
  cp "$release/engine/tolv_recomp.exe" "$listed/engine/"
  (cd "$work/game" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
     printf '%s %s %s\n' "$(sha256sum "$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "$f"; done) > "$listed/game-files.txt"
  sleep 2  # identities settle before the one-time check remembers them
  wine "$(winpath "$listed/TOLV-PC.exe")" "$(winpath "$work/game")" >/dev/null 2>&1 || true
  echo "one-time check: $(grep -a '^game files' "$listed/portable/logs/last-run.log" | tr -d '\r')"
  echo "== with game-files.txt ($(grep -vc '^#' "$listed/game-files.txt") files listed)"
  bench_pair "$listed"
  wine "$(winpath "$listed/TOLV-PC.exe")" "$(winpath "$work/game")" >/dev/null 2>&1 || true
  echo "a timed start: $(grep -a '^game files' "$listed/portable/logs/last-run.log" | tr -d '\r')"
  echo "== a start's check phase by phase, and bare listings of the same tree"
  wine "$(winpath "$win/bench/game_files_walk_bench.exe")" "$(winpath "$work/game")" \
    "$(winpath "$listed/game-files.txt")" "$(winpath "$work/walk-record.txt")" "$runs" | tr -d '\r'
  # How much of the engine's start a walk could overlap while the engine is held suspended,
  # held about as long as the walk takes.
  echo "== the engine created suspended"
  wine "$(winpath "$win/bench/suspended_start_bench.exe")" "$(winpath "$release/engine/tolv_recomp.exe")" \
    "$(winpath "$work/game")" "$(winpath "$work/stamp.txt")" "$runs" 45 | tr -d '\r'
  exit 0
fi
wine "$(winpath "$win/bench/startup_bench.exe")" "$(winpath "$release/TOLV-PC.exe")" \
  "$(winpath "$win/bench/bare_launch.exe")" "$(winpath "$release/engine/tolv_recomp.exe")" \
  "$(winpath "$work/game")" "$(winpath "$work/stamp.txt")" "$runs" "$goal" \
  ${plain:+"$(winpath "$plain/TOLV-PC.exe")"} | tr -d '\r'
if [ "$kit" = kit ]; then
  if [ -f "$release/build/engine.identity" ]; then echo "the engine's digest was remembered by its identity"
  else echo "the engine's digest was not remembered: hashed at every start"; fi
fi

# The same starts measured by the host: CPU time (user + system) of the launcher's own Wine
# process, which the machine's other load disturbs far less than the wall time (the engine
# runs in a process of its own and is not counted; the figures have the kernel's 10 ms steps).
cpu_median() {
  local out=$work/cpu.txt i
  rm -f "$out"
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%U %S" -a -o "$out" wine "$@" >/dev/null 2>&1 || true
  done
  awk '{print ($1 + $2) * 1000}' "$out" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
launcher_cpu=$(cpu_median "$(winpath "$release/TOLV-PC.exe")" "$(winpath "$work/game")")
bare_cpu=$(cpu_median "$(winpath "$win/bench/bare_launch.exe")" "$(winpath "$release/engine/tolv_recomp.exe")" \
  "$(winpath "$work/game")")
echo "CPU time of the launcher process (host's /usr/bin/time), median of $runs runs, game on the command line:"
awk -v l="$launcher_cpu" -v b="$bare_cpu" \
  'BEGIN {printf "    TOLV-PC.exe %6.0f ms   bare_launch.exe %6.0f ms   difference %+.0f ms\n", l, b, l - b}'
