#!/bin/sh
# Runs dpi_fit_test at several display scales: a Wine prefix of its own whose LogPixels is set
# before each run (the Wine server is ended between them, so the value takes), on an Xvfb of its
# own. By default at 100, 150 and 200 % on a screen large enough for the setup window at 200 %;
# or on the screen, at the DPIs and for the tests given.
# Usage: dpi_fit.sh PREFIX PROGRAM [GEOMETRY DPIS GTEST_FILTER]
prefix=$1
program=$2
geometry=${3:-2400x1500x24}
dpis=${4:-96 144 192}
filter=${5:-*}
. "$(dirname "$0")/../support/own_wine_session.sh"
own_wine_session "$prefix" "$geometry"
rc=0
for dpi in $dpis; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  echo "== $dpi DPI"
  TOLV_EXPECT_DPI=$dpi wine "$program" --gtest_color=no "--gtest_filter=$filter" || rc=1
done
exit $rc
