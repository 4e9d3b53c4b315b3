#!/bin/sh
# Runs a Windows program under Wine for ctest; the exit code passes through.
# WINEPREFIX and DISPLAY come from scripts/test.sh (or the caller).
: "${WINEDEBUG:=-all}"
export WINEDEBUG
exec wine "$@"
