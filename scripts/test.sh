#!/usr/bin/env bash
# Every test, from nothing: installs and builds what is needed, then runs the native tree
# (portable core with ASan + UBSan), the fuzz smoke runs, and the Windows tree under Wine + Xvfb.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap stop_all EXIT

bootstrap
status=0

echo "== native build (ASan + UBSan)"
build_native
echo "== native tests"
(cd "$build_root/native" && ctest --output-on-failure -j "$jobs") || status=1

echo "== fuzz smoke runs"
build_fuzz
"$here/fuzz/smoke.sh" "$build_root/fuzz" || status=1

echo "== Windows build"
build_windows
echo "== Windows tests under Wine"
start_xvfb
start_wine
(cd "$build_root/windows" && ctest --output-on-failure) || status=1

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
