#!/usr/bin/env bash
# Time from TOLV-PC.exe's start to the engine running, on the sample release (portable, game
# remembered), against a bare exe that only calls CreateProcessW on the same stand-in engine;
# both under Wine in one session, alternating, medians printed with their ratio.
#
# Usage: bench/startup.sh [RUNS] [kit]   (default 15 runs)
# With "kit" the release ships a build kit and a 100 MB engine named in kit/expected.txt, so
# the launcher hashes the engine at every start before it goes on.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
trap stop_all EXIT
runs=${1:-15}
kit=${2:-}
bootstrap >/dev/null
cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
cmake --build "$build_root/windows" -j "$jobs" \
  --target TOLV-PC stand_in_engine make_game_fixtures bare_launch bare_launch_imports startup_bench >/dev/null

win=$build_root/windows
work=$build_root/bench-startup
rm -rf "$work"
release=$work/release
mkdir -p "$release/engine" "$release/portable"
cp "$win/launcher/TOLV-PC.exe" "$release/"
cp "$win/tests/support/stand_in_engine.exe" "$release/engine/tolv_recomp.exe"
echo "1.0.0-bench" > "$release/VERSION"
if [ "$kit" = kit ]; then
  # A PE file with bytes appended still runs: the stand-in engine grows to about 100 MB.
  head -c 100000000 /dev/urandom >> "$release/engine/tolv_recomp.exe"
  mkdir -p "$release/kit"
  echo '{}' > "$release/kit/kit.json"
  printf 'engine_sha256=%s\n' "$(sha256sum "$release/engine/tolv_recomp.exe" | cut -d' ' -f1)" \
    > "$release/kit/expected.txt"
  echo "kit release: engine of $(stat -c %s "$release/engine/tolv_recomp.exe") bytes, hashed at every start"
fi

start_xvfb
start_wine
winpath() { echo "Z:$1" | tr / '\\'; }
wine "$(winpath "$win/tests/support/make_game_fixtures.exe")" game-folder "$(winpath "$work/game")" >/dev/null
wine "$(winpath "$win/bench/startup_bench.exe")" "$(winpath "$release/TOLV-PC.exe")" \
  "$(winpath "$win/bench/bare_launch.exe")" "$(winpath "$win/bench/bare_launch_imports.exe")" \
  "$(winpath "$release/engine/tolv_recomp.exe")" \
  "$(winpath "$work/game")" "$(winpath "$work/stamp.txt")" "$runs" | tr -d '\r'
