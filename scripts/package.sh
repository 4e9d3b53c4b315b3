#!/usr/bin/env bash
# Builds TOLV-PC.exe and writes a release archive and its digest:
#   dist/TOLV-PC-<VERSION>-win64.zip  (one folder TOLV-PC-<VERSION>\ inside)
#   dist/TOLV-PC-<VERSION>-win64.zip.sha256
# VERSION is the first line of the VERSION file at the top of the tree.
#
#   scripts/package.sh engine ENGINE_EXE   a release that brings its engine (engine\tolv_recomp.exe)
#   scripts/package.sh kit KITDIR          a release that builds its engine on first start
#                                          (KITDIR holds kit.json, expected.txt, build_engine.py)
#   ... --game-files LIST                  either, with the list of the disc's game files
#                                          (tolv-tool game-files DIR) as game-files.txt
#
# The licence texts in THIRD-PARTY-NOTICES.txt come from the source trees the bootstrap built
# from and from the installed MinGW packages; a missing one stops the packaging.
# TOLV_PACKAGE_EXE packages an already built TOLV-PC.exe instead of building one (the test
# suite does), TOLV_DIST_DIR writes elsewhere than dist/.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

usage() {
  echo "usage: scripts/package.sh engine ENGINE_EXE | kit KITDIR  [--game-files LIST]" >&2
  exit 2
}
fail() {
  echo "package: $*" >&2
  exit 1
}

flavour=${1:-}
source_arg=${2:-}
case "$flavour" in
  engine)
    [ -n "$source_arg" ] || fail "the engine flavour needs the engine's file: scripts/package.sh engine ENGINE_EXE"
    [ -f "$source_arg" ] || fail "no engine file at $source_arg"
    ;;
  kit)
    [ -n "$source_arg" ] || fail "the kit flavour needs the kit's folder: scripts/package.sh kit KITDIR"
    for f in kit.json expected.txt build_engine.py; do
      [ -f "$source_arg/$f" ] || fail "the kit folder $source_arg has no $f"
    done
    ;;
  *) usage ;;
esac

# The release's list of the game's files, read back by the launcher's rules at every start.
game_files=""
if [ -n "${3:-}" ]; then
  [ "$3" = --game-files ] && [ -n "${4:-}" ] && [ -z "${5:-}" ] || usage
  game_files=$4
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
if [ "$flavour" = engine ]; then
  mkdir "$root/engine"
  cp "$source_arg" "$root/engine/tolv_recomp.exe"
else
  mkdir "$root/kit"
  cp "$source_arg/kit.json" "$source_arg/expected.txt" "$source_arg/build_engine.py" "$root/kit/"
fi

mkdir -p "$dist"
zip=$dist/$name-win64.zip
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
