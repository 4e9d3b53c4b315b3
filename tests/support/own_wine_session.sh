# shellcheck shell=sh
# Sourced by test scripts that need a display and a Wine session of their own (another screen,
# no GLX, another DPI): own_wine_session PREFIX GEOMETRY [XVFB ARGS...] starts an Xvfb on a
# free display and makes the prefix once (crash debugger off, windows unmanaged); both end when
# the script exits.
own_wine_session() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  geometry=$2
  shift 2
  n=141
  while [ $n -lt 240 ]; do
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp "$@" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    # Scripts run side by side: another may have started a server on the same number a moment
    # earlier, and the display is ours only when the lock names our server.
    if kill -0 $xvfb 2>/dev/null && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ]; then break; fi
    kill $xvfb 2>/dev/null
    wait $xvfb 2>/dev/null
    n=$((n + 1))
  done
  trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null' EXIT
  export DISPLAY=":$n"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d "" /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
  fi
}
