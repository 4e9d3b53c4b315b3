# LZ4 for the compressed disc images (CSO, CCI), static for MinGW, from Debian's source package.
# Natively the tree uses Debian's liblz4-dev. Sourced by scripts/bootstrap.sh ($cache, $win,
# $stamp_dir, debian_source).
# shellcheck shell=bash

lz4_version=1.9.4

# One tree builds while the others, bootstrapping at the same time, wait for its stamp.
exec 8>"$cache/lz4.lock"
flock 8

if [ ! -f "$stamp_dir/lz4-$lz4_version" ]; then
  say "building LZ4 $lz4_version for Windows"
  lz4_src=$(debian_source lz4 "$lz4_version")
  # lib/'s Makefile builds in place: build a copy, so the source tree stays as unpacked (the
  # release's notices read its licence from there). The static library alone: the exe needs
  # no DLL.
  lz4_build=$cache/build-lz4
  rm -rf "$lz4_build"
  cp -r "$lz4_src" "$lz4_build"
  lz4_build=$lz4_build/lib
  quietly make -C "$lz4_build" -j 2 liblz4.a \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar CFLAGS=-O2 >&2
  mkdir -p "$win/lib" "$win/include"
  cp "$lz4_build/liblz4.a" "$win/lib/"
  cp "$lz4_build/lz4.h" "$lz4_build/lz4hc.h" "$lz4_build/lz4frame.h" "$win/include/"
  touch "$stamp_dir/lz4-$lz4_version"
fi
flock -u 8
exec 8>&-
