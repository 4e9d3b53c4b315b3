#!/bin/sh
# Runs a Windows test program in a Wine session of its own with no display: Wine must not mix
# runs with and without one in a session. Usage: run_without_display.sh PREFIX PROGRAM ARGS...
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
wine "$@"
rc=$?
wineserver -k 2>/dev/null
exit $rc
