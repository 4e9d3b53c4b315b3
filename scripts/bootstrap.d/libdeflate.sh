# libdeflate for MinGW, from Debian's source package: the static library and its header,
# installed into $win. Sourced by scripts/bootstrap.sh (cache, win, stamp_dir, debian_source).
# shellcheck shell=bash
libdeflate_version=$(apt-cache show --no-all-versions libdeflate-dev 2>/dev/null |
  sed -n 's/^Version: //p' | head -n1)
if [ -z "$libdeflate_version" ]; then
  echo "bootstrap: no libdeflate-dev version known to apt" >&2
  exit 1
fi
if [ ! -f "$stamp_dir/libdeflate-$libdeflate_version" ]; then
  say "building libdeflate $libdeflate_version for Windows"
  # Debian names the unpacked folder NAME_VERSION; reuse it when an earlier run left it.
  libdeflate_src=$(ls -d "$cache"/src/libdeflate_*/ 2>/dev/null | head -n1 || true)
  [ -n "$libdeflate_src" ] || libdeflate_src=$(debian_source libdeflate)
  libdeflate_src=${libdeflate_src%/}
  rm -rf "$cache/build-libdeflate"
  cp -r "$libdeflate_src" "$cache/build-libdeflate"
  quietly make -C "$cache/build-libdeflate" -j2 CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar DISABLE_SHARED=1 libdeflatestatic.lib >&2
  mkdir -p "$win/lib" "$win/include"
  cp "$cache/build-libdeflate/libdeflatestatic.lib" "$win/lib/libdeflate.a"
  cp "$cache/build-libdeflate/libdeflate.h" "$win/include/libdeflate.h"
  touch "$stamp_dir/libdeflate-$libdeflate_version"
fi
