# Shared by test.sh, demo.sh and the benchmarks: build trees, Xvfb and a Wine prefix.
# shellcheck shell=bash
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${TOLV_BUILD_DIR:-$here/build}
jobs=${TOLV_JOBS:-$(nproc)}

bootstrap() {
  eval "$("$here/scripts/bootstrap.sh" | tail -n 1)"
}

build_native() {
  cmake -S "$here" -B "$build_root/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build_root/native" -j "$jobs"
}

build_windows() {
  cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null
  cmake --build "$build_root/windows" -j "$jobs"
}

build_fuzz() {
  cmake -S "$here" -B "$build_root/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLV_FUZZ=ON >/dev/null
  cmake --build "$build_root/fuzz" -j "$jobs"
}

xvfb_pid=""
start_xvfb() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}

# A Wine prefix of the build tree's own, with the crash debugger off (a crashing child would
# otherwise wait on a modal dialog) and a server kept alive so each test starts fast.
start_wine() {
  export WINEPREFIX=${1:-$build_root/windows/wineprefix}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
      /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1 || true
    wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" \
      /v Auto /t REG_SZ /d "1" /f >/dev/null 2>&1 || true
    # The server that made the prefix lingers; a second one can't be made persistent.
    wineserver -w || true
  fi
  wineserver -p 2>/dev/null || true
  wine wineboot >/dev/null 2>&1 || true
}

stop_all() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
