#!/usr/bin/env bash
# Installs what the builds and tests need, from nothing, and builds the Windows-side
# third-party libraries from Debian's packages into a cache outside the source tree.
# Idempotent: a second run skips whatever is already there.
#
# Prints, as its last line, the export lines scripts/test.sh and scripts/demo.sh evaluate. What
# it does shows as one line per phase on stderr; the tools' own output goes to $TOLV_LOG when
# that is set (scripts/lib.sh's quiet mode), else to stderr.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib.sh"
say() { echo "== $*" >&2; }
cache=${TOLV_CACHE:-$HOME/.cache/tolv-pc}
mkdir -p "$cache"

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  g++ cmake ninja-build pkg-config googletest libgtest-dev dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine xvfb xauth libgl1-mesa-dri libglx-mesa0 x11-apps
  clang libclang-rt-14-dev
  zlib1g-dev libz-mingw-w64-dev liblz4-dev make
  openssl python3 time
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing packages: ${missing[*]}"
  quietly sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
  quietly sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
fi

# Debian's source packages for the MinGW builds: a deb-src entry for the mirror and suites
# already configured.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/tolv-deb-src.sources
  [ -f "$list" ] && return 0
  local src=/etc/apt/sources.list.d/debian.sources
  [ -f "$src" ] || return 1
  sed 's/^Types: deb$/Types: deb-src/' "$src" | sudo_if_needed tee "$list" >/dev/null
  quietly sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
}

# Fetches and unpacks a Debian source package into $cache/src/NAME-VERSION; echoes the dir.
# With an expected upstream version, fails when the tree found or fetched is another one.
debian_source() {
  local name=$1 expected=${2:-}
  local dir
  # dpkg-source names the folder NAME_VERSION (after the .dsc), so look for that form.
  dir=$(ls -d "$cache/src/${name}_"*/ 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ]; then
    ensure_deb_src
    mkdir -p "$cache/src/dl-$name"
    (cd "$cache/src/dl-$name" && quietly apt-get source --download-only "$name" >&2)
    local dsc
    dsc=$(ls "$cache/src/dl-$name"/*.dsc | head -n1)
    local ver
    ver=$(basename "$dsc" .dsc)
    quietly dpkg-source --skip-debianization -x "$dsc" "$cache/src/$ver" >&2
    dir="$cache/src/$ver/"
  fi
  case "$dir" in *"_$expected"*) ;; *) echo "bootstrap: expected $name $expected, got $dir" >&2; return 1 ;; esac
  echo "${dir%/}"
}

gtest_version=$(dpkg-query -W -f='${Version}' googletest)
win=$cache/mingw-deps
mkdir -p "$win"
stamp_dir=$win/stamps
mkdir -p "$stamp_dir"

if [ ! -f "$stamp_dir/gtest-$gtest_version" ]; then
  say "building GoogleTest $gtest_version for Windows"
  rm -rf "$cache/build-gtest"
  quietly cmake -S /usr/src/googletest -B "$cache/build-gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$win" \
    -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >&2
  quietly cmake --build "$cache/build-gtest" >&2
  quietly cmake --install "$cache/build-gtest" >&2
  touch "$stamp_dir/gtest-$gtest_version"
fi

# Later libraries (SDL2, Dear ImGui, LZ4) add their blocks below, each behind a stamp.
for extra in "$here"/scripts/bootstrap.d/*.sh; do
  [ -f "$extra" ] || continue
  # shellcheck source=/dev/null
  . "$extra"
done

echo "export TOLV_DEPS_WIN='$win'"
