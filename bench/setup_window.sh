#!/usr/bin/env bash
# The setup window's frame times and CPU use while a build runs, under Wine + Xvfb with
# software OpenGL (Mesa llvmpipe). Usage: bench/setup_window.sh [BUILD_SECONDS] [RUNS]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
seconds=${1:-10}
runs=${2:-3}
trap stop_all EXIT
bootstrap
cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
cmake --build "$build_root/windows" --target bench_setup_window -j "$jobs" >/dev/null
start_xvfb
start_wine
for run in $(seq "$runs"); do
  echo "run $run of $runs (build of $seconds s):"
  wine "$build_root/windows/bench/bench_setup_window.exe" "$seconds"
done
