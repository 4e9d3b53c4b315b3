#!/usr/bin/env bash
# The first start of a release that ships a build kit instead of an engine, from nothing:
# builds what is needed, lays out a portable release with kit\ (kit.json, expected.txt and a
# build script for the stand-in Python) and no engine, makes a sample disc image, and runs the
# launcher's loopback build under Wine: the setup window asks, the picker gets the folder of
# the disc image, the tools come from a loopback server and are checked by SHA-256, the
# stand-in build moves the bar and writes the stand-in engine, the tools are deleted, the image
# is unpacked and the engine runs. A second start goes straight to the engine.
#
# The loopback build is TOLV-PC.exe with one difference: its tool table is read from
# TOLV_TEST_TOOL_TABLE (the product's points at the published downloads).
# The stand-in Python follows the same kit script for the install run and the build run, so
# the build log shows its steps twice.
# With DISPLAY set the window opens on your screen; without one, on a private Xvfb display.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap stop_all EXIT

quiet_start
bootstrap
step "building (the first time takes a few minutes; the output goes to build/commands.log)" \
  build_windows TOLV-PC-loopback stand_in_engine stand_in_python kit_demo_run make_game_fixtures

win=$build_root/windows
demo=$build_root/demo-kit
rm -rf "$demo"
release=$demo/release
mkdir -p "$release/kit" "$release/portable" "$demo/disc"
cp "$win/tests/e2e/TOLV-PC-loopback.exe" "$release/TOLV-PC.exe"
echo "{}" > "$release/kit/kit.json"

if [ -n "${DISPLAY:-}" ]; then
  pause=1500
  echo "== the window opens on $DISPLAY"
else
  start_xvfb
  pause=0
fi
quietly start_wine

winpath() { echo "Z:$1" | tr / '\\'; }
wine "$(winpath "$win/tests/support/make_game_fixtures.exe")" game-image "$(winpath "$demo/disc/Neon Tide Runner.iso")" >/dev/null 2>>"$TOLV_LOG"

echo "== kit release: $release"
echo "   disc image:  $demo/disc/Neon Tide Runner.iso"
wine "$(winpath "$win/tests/support/kit_demo_run.exe")" "$(winpath "$release")" "$(winpath "$demo/disc")" \
  "$(winpath "$win/tests/support/stand_in_engine.exe")" "$(winpath "$win/tests/support/stand_in_python.exe")" "$pause" \
  2>>"$TOLV_LOG" | tr -d '\r'

echo
echo "== the build log (build\\build.log)"
tr -d '\r' < "$release/build/build.log" | cut -c1-120 | sed 's/^/   /'
echo
echo "== the release folder afterwards (tools deleted; engine and stamps stay)"
(cd "$release" && find . -mindepth 1 -not -path './portable/games/*' | sort | sed 's/^\.\//   /')
echo
echo "== the engine's log of the last run (portable\\logs\\last-run.log)"
tr -d '\r' < "$release/portable/logs/last-run.log" | sed 's/^/   /'
