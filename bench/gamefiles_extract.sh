#!/usr/bin/env bash
# Unpacking a synthetic disc image (a few hundred files, 1 KB to 300 MB): tolv-tool extract
# against cp of the image file and cp -r of the unpacked tree, on the same disk in the same
# run; the same content unpacked from a CSO and from a CCI in two parts, with their throughput
# against the .iso's; peak memory from /usr/bin/time -v, at the size given and at twice that
# size, and for the compressed images; and the same three unpacks under Wine when the Windows
# tree has a tolv-tool.exe. The content is like a game's (make_game_fixtures bench-image): its
# compressed images are about two fifths of the plain one.
#
# Usage: bench/gamefiles_extract.sh [MB] [RUNS]    (default 1024 MB, 3 runs; medians)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
mb=${1:-1024}
runs=${2:-3}
cmake -S "$here" -B "$build_root/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLV_SANITIZE=OFF >/dev/null
cmake --build "$build_root/bench" --target tolv-tool make_game_fixtures -j 2 >/dev/null
tool=$build_root/bench/tools/tolv-tool
make=$build_root/bench/tests/support/make_game_fixtures

work=$(mktemp -d "${TOLV_BENCH_DIR:-/var/tmp}/tolv-extract-bench.XXXXXX")
trap 'rm -rf "$work"; stop_all' EXIT

seconds() {  # runs "$@" and prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>&1; sync; t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }

"$make" bench-image "$work/image.iso" "$mb"
# The same image compressed: whole as a CSO, and as a CCI split in two at a fifth of the
# image (about half of what it compresses to).
"$make" compress "$work/image.iso" "$work/image" cso
"$make" compress "$work/image.iso" "$work/image" cci $((mb / 5))
image_bytes=$(stat -c %s "$work/image.iso")
files=$("$tool" extract "$work/image.iso" "$work/tree" >/dev/null 2>&1 && find "$work/tree" -type f | wc -l)
data_mb=$(du -sm --apparent-size "$work/tree" | cut -f1)
echo "image: $((image_bytes >> 20)) MiB, $files files, $data_mb MiB of file data"

t_extract=() t_cp=() t_cpr=() t_cso=() t_cci=()
for _ in $(seq "$runs"); do
  rm -rf "$work/out" "$work/copy.iso" "$work/copy"; sync
  t_extract+=("$(seconds "$tool" extract "$work/image.iso" "$work/out")")
  rm -rf "$work/out"; sync
  t_cso+=("$(seconds "$tool" extract "$work/image.cso" "$work/out")")
  rm -rf "$work/out"; sync
  t_cci+=("$(seconds "$tool" extract "$work/image.1.cci" "$work/out")")
  rm -rf "$work/out"; sync
  t_cp+=("$(seconds cp "$work/image.iso" "$work/copy.iso")")
  t_cpr+=("$(seconds cp -r "$work/tree" "$work/copy")")
done
te=$(median "${t_extract[@]}") tc=$(median "${t_cp[@]}") tr=$(median "${t_cpr[@]}")
mbs() { echo "scale=1; $data_mb / $1" | bc -l; }
printf 'tolv-tool extract  %6.2f s  %7s MB/s\n' "$te" "$(mbs "$te")"
printf 'cp image           %6.2f s  %7s MB/s  (image bytes)\n' "$tc" "$(echo "scale=1; ($image_bytes/1048576) / $tc" | bc -l)"
printf 'cp -r tree         %6.2f s  %7s MB/s\n' "$tr" "$(mbs "$tr")"
echo "throughput ratio extract / cp image : $(echo "scale=2; ($data_mb / $te) / (($image_bytes/1048576) / $tc)" | bc -l)"
echo "throughput ratio extract / cp -r    : $(echo "scale=2; $tr / $te" | bc -l)"
ts=$(median "${t_cso[@]}") ti=$(median "${t_cci[@]}")
compressed_mb() { echo $(( $(cat "$@" | wc -c) >> 20 )); }
printf 'extract .cso       %6.2f s  %7s MB/s  (%s MiB file)\n' "$ts" "$(mbs "$ts")" "$(compressed_mb "$work/image.cso")"
printf 'extract .1.cci     %6.2f s  %7s MB/s  (%s MiB in two parts)\n' "$ti" "$(mbs "$ti")" \
  "$(compressed_mb "$work/image.1.cci" "$work/image.2.cci")"
echo "throughput ratio cso / iso          : $(echo "scale=2; $te / $ts" | bc -l)"
echo "throughput ratio cci / iso          : $(echo "scale=2; $te / $ti" | bc -l)"
rm -rf "$work/out"
pso=$(peak_kb "$tool" extract "$work/image.cso" "$work/out")
rm -rf "$work/out"
pci=$(peak_kb "$tool" extract "$work/image.1.cci" "$work/out")

rm -rf "$work/out" "$work/copy" "$work/copy.iso"
p1=$(peak_kb "$tool" extract "$work/image.iso" "$work/out")
rm -rf "$work/out" "$work/tree"
"$make" bench-image "$work/image2.iso" $((mb * 2))
p2=$(peak_kb "$tool" extract "$work/image2.iso" "$work/out")
pc=$(peak_kb cp "$work/image2.iso" "$work/copy.iso")
echo "peak resident memory: extract $((p1 / 1024)) MB at $mb MB, $((p2 / 1024)) MB at $((mb * 2)) MB (cp: $((pc / 1024)) MB)"
echo "peak resident memory: extract .cso $((pso / 1024)) MB, .1.cci $((pci / 1024)) MB at $mb MB"
rm -rf "$work/out" "$work/image2.iso" "$work/copy.iso"

exe=$build_root/windows/tools/tolv-tool.exe
if [ -x "$exe" ] && command -v wine >/dev/null; then
  start_wine
  declare -A tw=()
  for _ in $(seq "$runs"); do
    for image in image.iso image.cso image.1.cci; do
      rm -rf "$work/out"; sync
      tw[$image]+="$(seconds wine "$exe" extract "$work/$image" "$work/out") "
      [ "$(find "$work/out" -type f | wc -l)" -eq "$files" ] || { echo "under Wine: $image failed" >&2; exit 1; }
    done
  done
  for image in image.iso image.cso image.1.cci; do
    # shellcheck disable=SC2086
    t=$(median ${tw[$image]})
    printf 'under Wine: tolv-tool.exe extract %-11s %6.2f s  %7s MB/s\n' "$image" "$t" "$(mbs "$t")"
    [ "$image" = image.iso ] && wine_iso=$t
  done
  echo "under Wine: throughput ratio cso / iso : $(echo "scale=2; $wine_iso / $(median ${tw[image.cso]})" | bc -l)"
  echo "under Wine: throughput ratio cci / iso : $(echo "scale=2; $wine_iso / $(median ${tw[image.1.cci]})" | bc -l)"
fi
