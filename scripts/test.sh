#!/usr/bin/env bash
# Every test, from nothing: installs and builds what is needed, then runs the native tree
# (portable core with ASan + UBSan), the fuzz smoke runs, and the Windows tree under Wine + Xvfb.
# The screen gets a line per phase and the tests' own output; package-manager and compiler
# output goes to build/commands.log, whose end is shown when a phase fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap stop_all EXIT

quiet_start
echo "== checking that includes point down"
"$here/scripts/check_layers.sh" || exit 1
bootstrap
status=0

build_all() { build_native && build_fuzz && build_windows; }
step "building the native tree (ASan + UBSan), the fuzz targets and the Windows tree" build_all

echo "== native tests"
run_ctest "$build_root/native" -j "$jobs" || status=1

"$here/fuzz/smoke.sh" "$build_root/fuzz" || status=1

echo "== Windows tests under Wine"
start_xvfb
quietly start_wine
temp_before=$(wine_temp_listing)
# Side by side: the entries that share the display take turns through their RESOURCE_LOCK.
# More than 8 at once only adds waiting for the one Wine server. Under that load Wine's
# CreateProcess now and then fails a start with error 1359 (the new process ended before it
# had started, in Wine itself); an entry that fails is run once more, and its first failure
# stays in the output above the second run.
windows_jobs=$((jobs < 8 ? jobs : 8))
run_ctest "$build_root/windows" -j "$windows_jobs" --repeat until-pass:2 || status=1
# Tests clean up after themselves: whatever they leave in the prefix's temporary folder
# would pile up from run to run.
left=$(LC_ALL=C comm -13 <(echo "$temp_before") <(wine_temp_listing))
if [ -n "$left" ]; then
  echo "Left behind in the Wine prefix's temporary folder ($(wine_temp_dir)):"
  echo "$left" | sed 's/^/  /'
  status=1
fi

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
