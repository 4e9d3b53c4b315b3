# Shared by test.sh, demo.sh and the benchmarks: build trees, Xvfb and a Wine prefix.
# shellcheck shell=bash
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${TOLV_BUILD_DIR:-$here/build}
jobs=${TOLV_JOBS:-$(nproc)}

# Quiet mode (test.sh, demo.sh, package.sh): package-manager and compiler output goes to one
# log under the build folder, the screen gets a line per phase and the log's end on failure.
# Without quiet_start everything prints as it comes.
quiet_start() {
  mkdir -p "$build_root"
  export TOLV_LOG=$build_root/commands.log
  : >"$TOLV_LOG"
}

# quietly COMMAND...: runs it with its output in the log; on failure shows the log's end and
# ends the script.
quietly() {
  if [ -z "${TOLV_LOG:-}" ]; then "$@"; return; fi
  if ! "$@" >>"$TOLV_LOG" 2>&1; then
    echo "!! failed; the last lines of $TOLV_LOG:" >&2
    tail -n 40 "$TOLV_LOG" >&2
    exit 1
  fi
}

# step TITLE COMMAND...: one line on screen, then the command quietly.
step() {
  echo "== $1"
  shift
  quietly "$@"
}

bootstrap() {
  local out
  out=$("$here/scripts/bootstrap.sh") || exit 1
  eval "$(tail -n 1 <<<"$out")"
}

build_native() {
  cmake -S "$here" -B "$build_root/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build "$build_root/native" -j "$jobs"
}

# build_windows [TARGET...]: the Windows tree, all of it or the targets named.
build_windows() {
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$here" -B "$build_root/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DTOLV_DEPS_PREFIX="$TOLV_DEPS_WIN" >/dev/null &&
    cmake --build "$build_root/windows" -j "$jobs" "${targets[@]}"
}

build_fuzz() {
  cmake -S "$here" -B "$build_root/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLV_FUZZ=ON >/dev/null &&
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
    # Another suite may have started a server on the same number a moment earlier: the
    # display is ours only when the lock names our server.
    if kill -0 "$xvfb_pid" 2>/dev/null && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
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
  # Our Xvfb has no window manager, and Wine waits up to 2 s for one at every managed window
  # that closes: there its windows are unmanaged. On a desktop they stay managed.
  local managed=Y
  [ -n "$xvfb_pid" ] && managed=N
  if ! grep -q "^\"Managed\"=\"$managed\"" "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d $managed /f >/dev/null 2>&1 || true
  fi
}

stop_all() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}

# run_ctest TREE [CTEST ARGS...]: the tree's tests, a line per test and the summary (the
# "Start" lines, the tree's name and blank lines are left out); the status is ctest's.
run_ctest() {
  local tree=$1
  shift
  (cd "$tree" && ctest --output-on-failure "$@") |
    grep --line-buffered -v -e '^ *Start ' -e '^$' -e '^Test project '
  return "${PIPESTATUS[0]}"
}

# The temporary folder of the Wine prefix's user (Temp in the profile, where Wine 8 puts it, or
# the newer AppData\Local\Temp), and what it holds, one name a line.
wine_temp_dir() {
  local profile=$WINEPREFIX/drive_c/users/$(id -un)
  if [ -d "$profile/Temp" ]; then echo "$profile/Temp"; else echo "$profile/AppData/Local/Temp"; fi
}
wine_temp_listing() {
  ls -A "$(wine_temp_dir)" 2>/dev/null | LC_ALL=C sort || true
}
