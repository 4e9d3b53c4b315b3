#!/usr/bin/env bash
# The release archive in use: scripts/package.sh refuses inputs that can't make a release and
# names each flavour's archive apart; it packages the engine flavour around the stand-in
# engine; the archive's digest, layout and texts are checked; then it is unpacked into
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

# Inputs that can't make a working release, and usage errors: refused before anything is built,
# with the exit code and the words on standard error (usage errors 2, refused inputs 1).
kit() {  # kit NAME KIT.JSON EXPECTED.TXT: a kit folder with these two texts
  mkdir -p "$work/$1"
  printf '%s' "$2" >"$work/$1/kit.json"
  printf '%s' "$3" >"$work/$1/expected.txt"
  touch "$work/$1/build_engine.py"
  echo "$work/$1"
}
digest=$(printf x | sha256sum | cut -c1-64)
python3 - "$work" <<'PY'
import struct, sys
def program(name, pe_at, machine, signature=b"PE\0\0"):
    head = bytearray(0x100)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, pe_at)
    head[pe_at:pe_at + 4] = signature
    struct.pack_into("<H", head, pe_at + 4, machine)
    open(sys.argv[1] + "/" + name, "wb").write(head)
program("x86.exe", 0x80, 0x14C)
program("no-pe.exe", 0x80, 0x8664, b"NE\0\0")
PY
printf '%s 12 Media/a.bin\n/abs\n' "$digest" >"$work/bad-list.txt"
refusals=(
  "2|--frob|unknown flavour '--frob'"
  "2||no flavour given"
  "2|engine|needs the engine's file"
  "2|kit|needs the kit's folder"
  "2|engine $engine extra|unexpected argument 'extra'"
  "1|engine $work/missing.exe|no engine file at $work/missing.exe"
  "1|engine $here/README.md|the engine $here/README.md is not a Windows program (it has no MZ header)"
  "1|engine $work/no-pe.exe|not a Windows program (no PE header at 0x80"
  "1|engine $work/x86.exe|is a Windows program for 32-bit x86 (machine 0x014C)"
  "1|kit $(kit bad-json 'not json' "engine_sha256=$digest")|bad-json/kit.json is not valid JSON: Expecting value"
  "1|kit $(kit no-digest '{}' 'garbage')|no-digest/expected.txt has no line engine_sha256="
  "1|kit $(kit short-digest '{}' 'engine_sha256=abc')|short-digest/expected.txt: engine_sha256 is \"abc\", not 64"
  "1|engine $engine --game-files $work/bad-list.txt|bad-list.txt has a line that is not \"SHA-256 size path\""
)
for row in "${refusals[@]}"; do
  IFS='|' read -r code args words <<<"$row"
  set +e
  # shellcheck disable=SC2086  # the arguments split at spaces (none of these paths has one)
  TOLV_DIST_DIR=$work/dist "$here/scripts/package.sh" $args >"$work/out.txt" 2>"$work/err.txt"
  got=$?
  set -e
  [ "$got" = "$code" ] || fail "package.sh $args exited $got, not $code: $(cat "$work/err.txt")"
  grep -qF -- "$words" "$work/err.txt" || fail "package.sh $args didn't say \"$words\": $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "package.sh $args printed on standard output: $(cat "$work/out.txt")"
done
[ ! -e "$work/dist" ] || fail "a refused packaging wrote into dist"
"$here/scripts/package.sh" --help >"$work/out.txt" 2>"$work/err.txt" || fail "--help exited $?"
if ! grep -q "^usage: scripts/package.sh engine" "$work/out.txt" || [ -s "$work/err.txt" ]; then
  fail "--help didn't print the usage on standard output"
fi

# One archive name per flavour: packaging both leaves both.
version=$(head -n 1 "$here/VERSION" | tr -d '\r')
name=TOLV-PC-$version
TOLV_PACKAGE_EXE=$exe TOLV_DIST_DIR=$work/dist "$here/scripts/package.sh" kit "$(kit good-kit '{}' "engine_sha256=$digest")" >/dev/null
printf '# the disc\n%s 1 default.xbe\n' "$digest" >"$work/game-files.txt"
TOLV_PACKAGE_EXE=$exe TOLV_DIST_DIR=$work/dist "$here/scripts/package.sh" engine "$engine" \
  --game-files "$work/game-files.txt" >/dev/null
for zip in "$name-win64.zip" "$name-kit-win64.zip"; do
  (cd "$work/dist" && sha256sum --check --quiet "$zip.sha256") || fail "$zip doesn't match its digest"
done
python3 - "$work/dist/$name-kit-win64.zip" "$name" <<'PY' || exit 1
import sys, zipfile
got = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if "/kit/" in n or "/engine/" in n)
if got != [sys.argv[2] + "/kit/" + f for f in ("", "build_engine.py", "expected.txt", "kit.json")]:
    sys.exit("FAIL: the kit archive holds %s" % got)
PY

python3 - "$work/dist/$name-win64.zip" "$name" "$version" "$work/release" <<'PY' || exit 1
import sys, zipfile
path, name, version, out = sys.argv[1:]
z = zipfile.ZipFile(path)
want = [name + "/" + p for p in ("", "README.txt", "THIRD-PARTY-NOTICES.txt", "TOLV-PC.exe", "VERSION",
                                 "engine/", "engine/tolv_recomp.exe", "game-files.txt")]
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
cmp -s "$work/game-files.txt" "$release/game-files.txt" || fail "game-files.txt in the archive is not the list given"
rm "$release/game-files.txt"  # the list names no file of the sample game the starts below use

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
