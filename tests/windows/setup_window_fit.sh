#!/bin/sh
# The setup window on a small screen (1366 x 768) at 175, 200 and 250 % display scaling: its
# whole frame on the work area. A Wine prefix and an Xvfb of their own; LogPixels is set before
# each run (the Wine server is ended between them, so the value takes). With
# TOLV_SCREENSHOT_DIR set, the screen is saved at each scale as well.
# Usage: setup_window_fit.sh PREFIX PROGRAM
prefix=$1
program=$2
. "$(dirname "$0")/../support/own_wine_session.sh"
own_wine_session "$prefix" 1366x768x24
rc=0
for dpi in 168 192 240; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  echo "== $dpi DPI"
  TOLV_EXPECT_DPI=$dpi wine "$program" --gtest_color=no \
    --gtest_filter=DpiFit.SetupWindowFrameOnTheWorkArea || rc=1
done
exit $rc
