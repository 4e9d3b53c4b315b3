#!/usr/bin/env bash
# The release archive in use: scripts/package.sh packages the engine flavour around the
# stand-in engine; the archive's digest, layout and texts are checked; then it is unpacked into
# a scratch folder and the demo's starts run from there under Wine (portable mode, so nothing
# lands in the prefix's profile).
# Usage: package_test.sh TOLV-PC.EXE STAND_IN_ENGINE MAKE_GAME_FIXTURES DEMO_RUN SCRATCH
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1 engine=$2 fixtures=$3 demo_run=$4 work=$5
fail() { echo "FAIL: $*"; exit 1; }
winpath() { echo "Z:$1" | tr / '\\'; }
rm -rf "$work"
mkdir -p "$work"

if "$here/scripts/package.sh" engine >"$work/refused.txt" 2>&1; then fail "packaged without an engine"; fi
grep -q "needs the engine's file" "$work/refused.txt" || fail "no reason given without an engine: $(cat "$work/refused.txt")"

TOLV_PACKAGE_EXE=$exe TOLV_DIST_DIR=$work/dist "$here/scripts/package.sh" engine "$engine" >/dev/null
version=$(head -n 1 "$here/VERSION" | tr -d '\r')
name=TOLV-PC-$version
(cd "$work/dist" && sha256sum --check --quiet "$name-win64.zip.sha256") || fail "the archive doesn't match its digest"

python3 - "$work/dist/$name-win64.zip" "$name" "$version" "$work/release" <<'PY' || exit 1
import sys, zipfile
path, name, version, out = sys.argv[1:]
z = zipfile.ZipFile(path)
want = [name + "/" + p for p in ("", "README.txt", "THIRD-PARTY-NOTICES.txt", "TOLV-PC.exe", "VERSION",
                                 "engine/", "engine/tolv_recomp.exe")]
got = sorted(z.namelist())
if got != sorted(want):
    sys.exit("FAIL: the archive holds %s" % got)
def text(p):
    return z.read(name + "/" + p).decode("utf-8")
readme = text("README.txt")
if readme.replace("\r\n", "") .count("\n") or not readme.endswith("\r\n"):
    sys.exit("FAIL: README.txt has a line without CRLF")
for words in (version, "default.xbe", "portable", "--version", "100 MB", "last-run.log",
              "Keyboard and controller"):
    if words not in readme:
        sys.exit("FAIL: README.txt doesn't mention %r" % words)
notices = text("THIRD-PARTY-NOTICES.txt")
for words in ("Sam Lantinga", "Omar Cornut", "Sean Barrett", "ProggyClean", "Jean-loup Gailly",
              "mingw-w64", "winpthreads", "GCC RUNTIME LIBRARY EXCEPTION"):
    if words not in notices:
        sys.exit("FAIL: THIRD-PARTY-NOTICES.txt lacks %r" % words)
if text("VERSION").split("\r\n")[0] != version:
    sys.exit("FAIL: VERSION says %r" % text("VERSION"))
z.extractall(out)
PY
release=$work/release/$name
cmp -s "$exe" "$release/TOLV-PC.exe" || fail "TOLV-PC.exe in the archive is not the one built"
cmp -s "$engine" "$release/engine/tolv_recomp.exe" || fail "the engine in the archive is not the one given"

mkdir "$release/portable"
game=$work/game
wine "$(winpath "$fixtures")" game-folder "$(winpath "$game")" >/dev/null 2>&1 || fail "no sample game"
wine "$(winpath "$demo_run")" "$(winpath "$release/TOLV-PC.exe")" "$(winpath "$game")" 0 2>/dev/null |
  tr -d '\r' >"$work/demo.txt"
cat "$work/demo.txt"
grep -qF "TOLV-PC $version" "$work/demo.txt" || fail "--version didn't show $version"
first_exit=$(sed -n '/^== First start/,/exit code/p' "$work/demo.txt" | sed -n 's/^ *exit code //p')
[ "$first_exit" = 0 ] || fail "the first start ended with '$first_exit'"
grep -q "^game_dir=" "$release/portable/settings.cfg" || fail "the first start remembered no game"
[ -s "$release/portable/logs/last-run.log" ] || fail "the engine wrote no log"
rm -rf "$work"
