#!/bin/sh
# Runs dpi_fit_test at 100, 150 and 200 % display scaling: a Wine prefix of its own whose
# LogPixels is set before each run (the Wine server is ended between them, so the value takes),
# on an Xvfb of its own large enough for the setup window at 200 %.
# Usage: dpi_fit.sh PREFIX PROGRAM
prefix=$1
program=$2
. "$(dirname "$0")/../support/own_wine_session.sh"
own_wine_session "$prefix" 2400x1500x24
rc=0
for dpi in 96 144 192; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  echo "== $dpi DPI"
  TOLV_EXPECT_DPI=$dpi wine "$program" --gtest_color=no || rc=1
done
exit $rc
