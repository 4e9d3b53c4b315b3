#!/usr/bin/env bash
# Every include of a room's sources points down: to the room itself or to a room that
# layers.txt puts below it. Prints each include that points elsewhere and fails on any.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A below
rooms=()
while IFS=: read -r room rest; do
  [[ $room =~ ^[a-z_]+$ ]] || continue
  rooms+=("$room")
  below[$room]=" $room $rest "
done < <(grep -E '^[a-z_]+:' layers.txt)

bad=0
for room in "${rooms[@]}"; do
  [ -d "$room" ] || { echo "layers.txt names $room, which is not a folder"; bad=1; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include "([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    [[ ${below[$room]} == *" $target "* ]] && continue
    echo "$file:$line: $room includes $target, which layers.txt does not put below it"
    bad=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "[^"/]+/' "$room" --include='*.cpp' --include='*.h' || true)
done
# A source folder of the product that layers.txt does not know is a room nobody checks.
for dir in */; do
  dir=${dir%/}
  case " ${rooms[*]} tests fuzz bench scripts resources cmake build " in *" $dir "*) continue ;; esac
  if compgen -G "$dir/*.cpp" >/dev/null; then
    echo "$dir holds sources but is no room of layers.txt"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "includes point down (layers.txt)"
exit $bad
