#!/usr/bin/env bash
# Runs a Windows test with a small file system as a drive letter of its Wine prefix: an 8 MiB
# tmpfs mounted under a scratch folder of its own (a loop-mounted ext2 image where tmpfs is
# refused), linked as the first free letter from T: in the prefix's dosdevices. The test gets
# the letter in TOLV_SMALL_DISK; where no file system can be mounted (not root, no mount
# rights) it gets the reason in TOLV_SMALL_DISK_UNAVAILABLE and skips with it.
# Usage: small_disk.sh WINE_RUNNER TEST_EXE ARGS...
set -uo pipefail
runner=$1
shift
: "${WINEPREFIX:?WINEPREFIX names the prefix the test runs in}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolv-small-disk.XXXXXX")
disk=$work/disk
link=""
mounted=""
cleanup() {
  [ -n "$link" ] && rm -f "$link"
  if [ -n "$mounted" ]; then umount "$disk" 2>/dev/null || umount -l "$disk" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$disk"

reason=""
if mount -t tmpfs -o size=8m tmpfs "$disk" 2>"$work/tmpfs.err"; then
  mounted=tmpfs
elif truncate -s 8M "$work/disk.img" && mkfs.ext2 -q -F -m 0 "$work/disk.img" >/dev/null 2>&1 &&
  mount -o loop "$work/disk.img" "$disk" 2>"$work/loop.err"; then
  mounted=loop
else
  reason="tmpfs: $(head -c 200 "$work/tmpfs.err" 2>/dev/null); loop: $(head -c 200 "$work/loop.err" 2>/dev/null)"
fi

if [ -n "$mounted" ]; then
  letter=""
  for l in t u v w x y; do
    if [ ! -e "$WINEPREFIX/dosdevices/$l:" ] && [ ! -L "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
  done
  if [ -z "$letter" ]; then
    reason="no free drive letter in $WINEPREFIX/dosdevices"
  else
    link="$WINEPREFIX/dosdevices/$letter:"
    ln -s "$disk" "$link"
    export TOLV_SMALL_DISK="${letter^^}:"
  fi
fi
[ -n "$reason" ] && export TOLV_SMALL_DISK_UNAVAILABLE="$reason"
"$runner" "$@"
