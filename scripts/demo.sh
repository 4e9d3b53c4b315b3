#!/usr/bin/env bash
# The launcher on a built-in sample, from nothing: builds what is needed, lays out a portable
# release (TOLV-PC.exe, VERSION, engine\tolv_recomp.exe = the stand-in engine) and a generated
# sample game folder, then runs TOLV-PC.exe under Wine three times (--version; a first start
# that asks for the game in the folder picker; a start whose engine crashes) and prints what
# each run showed, the engine's log and the release folder afterwards.
#
# With DISPLAY set the windows open on your screen and stay up for a moment before the UI
# driver answers them; without one they open on a private Xvfb display.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap stop_all EXIT

quiet_start
bootstrap
step "building (the first time takes a few minutes; the output goes to build/commands.log)" \
  build_windows TOLV-PC stand_in_engine demo_run make_game_fixtures

win=$build_root/windows
demo=$build_root/demo
rm -rf "$demo"
release=$demo/release
mkdir -p "$release/engine" "$release/portable"
cp "$win/launcher/TOLV-PC.exe" "$release/"
cp "$win/tests/support/stand_in_engine.exe" "$release/engine/tolv_recomp.exe"
echo "1.0.0-demo" > "$release/VERSION"

if [ -n "${DISPLAY:-}" ]; then
  pause=1500
  echo "== windows open on $DISPLAY"
else
  start_xvfb
  pause=0
fi
quietly start_wine

winpath() { echo "Z:$1" | tr / '\\'; }
game=$demo/Neon\ Tide\ Runner
wine "$(winpath "$win/tests/support/make_game_fixtures.exe")" game-folder "$(winpath "$game")" >/dev/null 2>>"$TOLV_LOG"
mkdir -p "$game/UDATA/4e540001" && echo "a save of the original console" > "$game/UDATA/4e540001/save.dat"

echo "== sample release: $release"
echo "   sample game:    $game"
wine "$(winpath "$win/tests/support/demo_run.exe")" "$(winpath "$release/TOLV-PC.exe")" "$(winpath "$game")" "$pause" \
  2>>"$TOLV_LOG" \
  | tr -d '\r'

echo
echo "== the engine's log of the last run (portable\\logs\\last-run.log)"
# The stand-in engine writes the same lines to stdout and stderr: the first half shows it all.
tr -d '\r' < "$release/portable/logs/last-run.log" |
  awk '/^stand-in engine on stderr/ {print "   (the same again from stderr)"; exit} {print "   " $0}'
echo
echo "== the release folder afterwards (files and empty folders)"
(cd "$release" && find . -mindepth 1 \( -type f -o -type d -empty \) | sort | sed 's/^\.\//   /')
echo
echo "== settings (portable\\settings.cfg)"
sed 's/^/   /' "$release/portable/settings.cfg"
