#!/usr/bin/env bash
# Builds TOLV-PC.exe and writes a release archive and its digest into dist/, one name per
# flavour (each holds one folder TOLV-PC-<VERSION>\):
#   TOLV-PC-<VERSION>-win64.zip      the engine flavour (and its .sha256)
#   TOLV-PC-<VERSION>-kit-win64.zip  the kit flavour (and its .sha256)
#   TOLV-PC-<VERSION>-tools.zip      with --tools, the kit's tools pack (and its .sha256)
# With --game-files LIST either flavour also holds the disc's list of game files as
# game-files.txt (made by tolv-tool game-files DIR).
# VERSION is the first line of the VERSION file at the top of the tree. The usage is below.
#
# The licence texts in THIRD-PARTY-NOTICES.txt come from the source trees the bootstrap built
# from and from the installed MinGW packages; a missing one stops the packaging.
# TOLV_PACKAGE_EXE packages an already built TOLV-PC.exe instead of building one (the test
# suite does), TOLV_DIST_DIR writes elsewhere than dist/.
#
# A flavour is three functions: check_<flavour> SOURCE refuses what can't make a working
# release, before anything is built; stage_<flavour> SOURCE ROOT puts its part into the
# release folder; zip_name_<flavour> NAME gives the archive's file name.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

usage() {
  cat <<'TEXT'
usage: scripts/package.sh engine ENGINE_EXE   a release that brings its engine: ENGINE_EXE,
                                              a 64-bit Windows program, becomes
                                              engine\tolv_recomp.exe
       scripts/package.sh kit KITDIR          a release that builds its engine on first start:
                                              KITDIR holds kit.json (JSON), expected.txt (a
                                              line engine_sha256=<64 lower-case hex digits>)
                                              and build_engine.py
       scripts/package.sh kit KITDIR --tools TOOLSDIR
                                              the same, and the kit's tools pack: TOOLSDIR
                                              holds the three files the setup downloads, by
                                              their names in its tool table
       scripts/package.sh engine|kit ... --game-files LIST
                                              either, with LIST (made by tolv-tool game-files
                                              DIR from a verified copy) as game-files.txt
       scripts/package.sh --help              this text (also -h)

Writes dist/TOLV-PC-<VERSION>-win64.zip (engine) or dist/TOLV-PC-<VERSION>-kit-win64.zip
(kit), each with its .sha256, and prints the archive's path; with --tools also
dist/TOLV-PC-<VERSION>-tools.zip, whose tools\downloads\ the setup takes instead of downloading.
Exit codes: 0 written; 1 an input was refused (the file and what is wrong with it are named)
or the packaging failed; 2 a usage error (no flavour or an unknown one, a missing argument or
one too many, an option given twice).
TEXT
}
fail() {
  echo "package: $*" >&2
  exit 1
}
usage_error() {
  echo "package: $*" >&2
  echo "Run scripts/package.sh --help for the usage." >&2
  exit 2
}

# --- the engine flavour ------------------------------------------------------------------------
check_engine() {
  [ -f "$1" ] || fail "no engine file at $1"
  local problem
  problem=$(python3 - "$1" 2>&1 <<'PY'
import struct, sys
machines = {0x14C: "32-bit x86", 0x1C4: "32-bit ARM", 0xAA64: "64-bit ARM"}
with open(sys.argv[1], "rb") as f:
    dos = f.read(64)
    if len(dos) < 64 or dos[:2] != b"MZ":
        sys.exit("is not a Windows program (it has no MZ header)")
    offset = struct.unpack_from("<I", dos, 0x3C)[0]
    f.seek(offset)
    pe = f.read(6)
if len(pe) < 6 or pe[:4] != b"PE\0\0":
    sys.exit("is not a Windows program (no PE header at 0x%X, where its MZ header points)" % offset)
machine = struct.unpack_from("<H", pe, 4)[0]
if machine != 0x8664:
    sys.exit("is a Windows program for %s (machine 0x%04X), not a 64-bit x86 one (0x8664)"
             % (machines.get(machine, "another machine"), machine))
PY
  ) || fail "the engine $1 $problem"
}
stage_engine() {
  mkdir "$2/engine"
  cp "$1" "$2/engine/tolv_recomp.exe"
}
zip_name_engine() { echo "$1-win64.zip"; }

# --- the kit flavour ---------------------------------------------------------------------------
kit_files=(kit.json expected.txt build_engine.py)
check_kit() {
  local kit=$1 f problem digest
  [ -d "$kit" ] || fail "no kit folder at $kit"
  for f in "${kit_files[@]}"; do
    [ -f "$kit/$f" ] || fail "the kit folder $kit has no $f"
  done
  problem=$(python3 -c '
import json, sys
try:
    json.load(open(sys.argv[1], encoding="utf-8"))
except ValueError as e:
    sys.exit(str(e))' "$kit/kit.json" 2>&1) || fail "$kit/kit.json is not valid JSON: $problem"
  # The launcher takes the file's last engine_sha256 line and compares it with the digest of
  # the engine that the build writes, in lower-case hex.
  digest=$(grep -a '^engine_sha256=' "$kit/expected.txt" | tail -n 1 | tr -d '\r') ||
    fail "$kit/expected.txt has no line engine_sha256=<64 hex digits> (the digest of the engine the kit builds)"
  digest=${digest#engine_sha256=}
  [[ "$digest" =~ ^[0-9a-f]{64}$ ]] ||
    fail "$kit/expected.txt: engine_sha256 is \"$digest\", not 64 lower-case hex digits"
}
stage_kit() {
  local f
  mkdir "$2/kit"
  for f in "${kit_files[@]}"; do cp "$1/$f" "$2/kit/"; done
}
zip_name_kit() { echo "$1-kit-win64.zip"; }

# --- the tools pack ------------------------------------------------------------------------------
# With --tools TOOLSDIR the kit flavour also writes dist/TOLV-PC-<VERSION>-tools.zip and its
# .sha256: the three tool files the setup downloads, from TOOLSDIR by their names in the setup's
# tool table (setup/tool_table.cpp; TOLV_TOOL_TABLE_SOURCE names a file in its format instead,
# for the tests), each checked against the table's size and SHA-256 before anything is built.
# The pack holds tools/downloads/<name>: extracted beside TOLV-PC.exe, it puts them where the
# setup takes them without a download.
tools_dir=
tools_table=${TOLV_TOOL_TABLE_SOURCE:-$here/setup/tool_table.cpp}

# The table's rows, "NAME SHA256 SIZE" (SIZE 0 when the table gives none).
tool_table_rows() {
  python3 - "$tools_table" <<'PY'
import re, sys
rows = re.findall(r'\{\s*"([^"]+)",\s*(?:"[^"]*"\s*)+,\s*"([0-9a-f]{64})",\s*(\d+)\s*\}', open(sys.argv[1]).read())
if len(rows) != 3:
    sys.exit("found %d rows, not 3" % len(rows))
for name, digest, size in rows:
    print(name, digest, size)
PY
}

tools_pack_check() {
  [ -n "$tools_dir" ] || return 0
  [ -d "$tools_dir" ] || fail "no tools folder at $tools_dir"
  local rows name digest size file got
  rows=$(tool_table_rows) || fail "couldn't read the tool table in $tools_table"
  while read -r name digest size; do
    file=$tools_dir/$name
    [ -f "$file" ] || fail "the tools folder $tools_dir has no $name"
    got=$(stat -c %s "$file")
    [ "$size" = 0 ] || [ "$got" = "$size" ] ||
      fail "$file isn't the tool the setup expects: $got bytes, not $size"
    got=$(sha256sum "$file" | cut -d ' ' -f 1)
    [ "$got" = "$digest" ] || fail "$file isn't the tool the setup expects: SHA-256 $got, not $digest"
  done <<<"$rows"
}

tools_pack_write() {
  [ -n "$tools_dir" ] || return 0
  local pack=$dist/$name-tools.zip
  rm -f "$pack" "$pack.sha256"
  # The files are compressed already: stored as they are.
  tool_table_rows | cut -d ' ' -f 1 | python3 -c '
import sys, zipfile
folder, out = sys.argv[1:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_STORED) as z:
    z.writestr("tools/", b"")
    z.writestr("tools/downloads/", b"")
    for line in sys.stdin:
        name = line.strip()
        z.write(folder + "/" + name, "tools/downloads/" + name)
' "$tools_dir" "$pack"
  mv "$pack.part" "$pack"
  (cd "$dist" && sha256sum "$(basename "$pack")" >"$(basename "$pack").sha256")
  echo "$pack"
}

# --- the command line --------------------------------------------------------------------------
case "${1:-}" in
  --help | -h) usage; exit 0 ;;
  "") usage_error "no flavour given (engine or kit)" ;;
  engine) [ $# -ge 2 ] || usage_error "the engine flavour needs the engine's file: scripts/package.sh engine ENGINE_EXE" ;;
  kit) [ $# -ge 2 ] || usage_error "the kit flavour needs the kit's folder: scripts/package.sh kit KITDIR" ;;
  *) usage_error "unknown flavour '$1' (engine or kit)" ;;
esac
flavour=$1
source_arg=$2
shift 2
game_files=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tools)
      [ "$flavour" = kit ] || usage_error "--tools makes the tools pack of a kit release: scripts/package.sh kit KITDIR --tools TOOLSDIR"
      [ $# -ge 2 ] && [ -n "$2" ] || usage_error "--tools needs the folder that holds the three tool files"
      tools_dir=$2
      shift 2
      ;;
    --game-files)
      [ $# -ge 2 ] && [ -n "$2" ] || usage_error "--game-files needs the list's file (tolv-tool game-files DIR makes it)"
      [ -z "$game_files" ] || usage_error "--game-files is given twice"
      game_files=$2
      shift 2
      ;;
    *) usage_error "unexpected argument '$1'" ;;
  esac
done
"check_$flavour" "$source_arg"
tools_pack_check

# The release's list of the game's files, read back by the launcher's rules at every start.
if [ -n "$game_files" ]; then
  [ -f "$game_files" ] || fail "no game files list at $game_files"
  grep -qvE '^(#.*|[0-9a-f]{64} [0-9]+ [^/\\].*|[[:space:]]*)$' "$game_files" &&
    fail "$game_files has a line that is not \"SHA-256 size path\" (make it with tolv-tool game-files)"
fi

version=$(head -n 1 "$here/VERSION" | tr -d '\r')
[[ "$version" =~ ^[0-9A-Za-z][0-9A-Za-z.+_~-]*$ ]] || fail "VERSION's first line is not a plain version: \"$version\""
name=TOLV-PC-$version
dist=${TOLV_DIST_DIR:-$here/dist}
cache=${TOLV_CACHE:-$HOME/.cache/tolv-pc}

exe=${TOLV_PACKAGE_EXE:-}
if [ -z "$exe" ]; then
  quiet_start
  bootstrap
  step "building TOLV-PC.exe for Windows" build_windows TOLV-PC
  exe=$build_root/windows/launcher/TOLV-PC.exe
fi
[ -f "$exe" ] || fail "no TOLV-PC.exe at $exe"

# --- the licence texts -------------------------------------------------------------------------
notices=$(mktemp)
stage=$(mktemp -d)
trap 'rm -rf "$notices" "$stage"' EXIT

# The one source tree the bootstrap unpacked for a Debian source package, or nothing.
source_tree() {
  local dirs=("$cache"/src/"$1"_*/)
  [ -d "${dirs[0]}" ] && echo "${dirs[0]%/}"
}
# notice TITLE FILE [AWK-PROGRAM]: the file (or the part the program prints) under a heading.
notice() {
  local title=$1 file=$2 text
  [ -f "$file" ] || fail "licence text of $title not found ($file)"
  if [ $# -gt 2 ]; then text=$(awk "$3" "$file"); else text=$(cat "$file"); fi
  [ -n "$text" ] || fail "licence text of $title not found in $file"
  {
    printf '%s\n' "================================================================================"
    printf '%s\n' "$title"
    printf '%s\n\n' "================================================================================"
    printf '%s\n\n\n' "$text"
  } >>"$notices"
}
# The licence block at the end of each stb header: from the two-licences line to the closing */.
stb_licence='/available under 2 licenses/ {on=1} on && /^\*\// {exit} on {print}'

sdl2=$(source_tree libsdl2) || fail "SDL2's source tree not found under $cache/src (run scripts/bootstrap.sh)"
imgui=$(source_tree imgui) || fail "Dear ImGui's source tree not found under $cache/src (run scripts/bootstrap.sh)"
lz4=$(source_tree lz4) || fail "LZ4's source tree not found under $cache/src (run scripts/bootstrap.sh)"

cat >"$notices" <<'EOF'
TOLV-PC.exe contains code of the projects below, linked into the program. Their licence
texts follow, as their authors give them.

EOF
notice "SDL2 (Simple DirectMedia Layer)" "$sdl2/LICENSE.txt"
notice "Dear ImGui" "$imgui/LICENSE.txt"
notice "stb_rectpack (in Dear ImGui)" "$imgui/imstb_rectpack.h" "$stb_licence"
notice "stb_textedit (in Dear ImGui)" "$imgui/imstb_textedit.h" "$stb_licence"
notice "stb_truetype (in Dear ImGui)" "$imgui/imstb_truetype.h" "$stb_licence"
notice "ProggyClean font (embedded in Dear ImGui)" "$imgui/imgui_draw.cpp" \
  '/^\/\/ ProggyClean.ttf$/ {on=1} on && /^\/\/---/ {exit} on {sub(/^\/\/ ?/, ""); print}'
# The library's own licence (lib/); the command-line programs beside it, not linked, are GPL.
notice "LZ4 library" "$lz4/lib/LICENSE"
grep -q "LZ4 Library" "$notices" || fail "the LZ4 licence was not found"
# zlib comes from Debian's MinGW package: the stanza of its copyright file that holds the text.
notice "zlib" /usr/share/doc/libz-mingw-w64-dev/copyright \
  '/^License: Zlib$/ && !on {cand=1; next} cand && /^ / {on=1} cand && !on {cand=0}
   on && /^$/ {exit} on {sub(/^ \.?/, ""); print}'
grep -q "Jean-loup Gailly" "$notices" || fail "the zlib licence was not found"
notice "MinGW-w64 runtime and winpthreads" /usr/share/doc/mingw-w64-x86-64-dev/copyright
# From the GCC package's copyright file: which runtime libraries carry the exception (the
# paragraph and its list), then the exception's own text.
notice "GCC runtime libraries (libgcc, libstdc++): GCC Runtime Library Exception" \
  /usr/share/doc/gcc-mingw-w64-base/copyright \
  '/^The following runtime libraries are licensed/ {list=1}
   list {print; if (/^ - / ) items=1; if (items && /^$/) list=0}
   /^GCC RUNTIME LIBRARY EXCEPTION$/ {ex=1}
   ex {print} ex && /requirements of the license of GCC\.$/ {exit}'
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$notices" || fail "the GCC Runtime Library Exception was not found"
grep -q "winpthreads" "$notices" || fail "the winpthreads licence was not found"

# --- the folder, then the archive --------------------------------------------------------------
crlf() { sed 's/\r$//; s/$/\r/' "$@"; }
root=$stage/$name
mkdir -p "$root"
cp "$exe" "$root/TOLV-PC.exe"
printf '%s\r\n' "$version" >"$root/VERSION"
sed "s/@VERSION@/$version/" "$here/resources/player_readme.txt" | crlf >"$root/README.txt"
crlf "$notices" >"$root/THIRD-PARTY-NOTICES.txt"
[ -z "$game_files" ] || cp "$game_files" "$root/game-files.txt"
"stage_$flavour" "$source_arg" "$root"

mkdir -p "$dist"
zip=$dist/$("zip_name_$flavour" "$name")
rm -f "$zip" "$zip.sha256"
python3 - "$stage" "$name" "$zip" <<'EOF'
import os, sys, zipfile
stage, name, out = sys.argv[1:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for folder, dirs, files in os.walk(os.path.join(stage, name)):
        dirs.sort()
        rel = os.path.relpath(folder, stage).replace(os.sep, "/")
        z.write(folder, rel + "/")
        for f in sorted(files):
            z.write(os.path.join(folder, f), rel + "/" + f)
os.replace(out + ".part", out)
EOF
(cd "$dist" && sha256sum "$(basename "$zip")" >"$(basename "$zip").sha256")
echo "$zip"
tools_pack_write
