#!/usr/bin/env bash
# The tools pack of a kit release: scripts/package.sh kit KITDIR --tools TOOLSDIR checks the
# three files against the setup's tool table (here a copy of setup/tool_table.cpp with the
# digests and sizes of stand-in files, so that the table's own format is what is read), refuses
# a wrong or missing one by name, and writes TOLV-PC-<VERSION>-tools.zip holding
# tools/downloads/<name>, and its digest.
# Usage: package_tools_test.sh TOLV-PC.EXE SCRATCH
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1 work=$2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/kit" "$work/tools"
printf '{}\n' >"$work/kit/kit.json"
printf 'engine_sha256=%064d\n' 0 >"$work/kit/expected.txt"
printf 'print done\n' >"$work/kit/build_engine.py"

# Stand-in tools by the table's names, and the table made to match them.
names=$(sed -n 's/^ *{"\([^"]*\)",$/\1/p' "$here/setup/tool_table.cpp")
[ "$(echo "$names" | wc -l)" = 3 ] || fail "the tool table's names not found: $names"
for n in $names; do head -c $((3000 + ${#n})) /dev/urandom >"$work/tools/$n"; done
python3 - "$here/setup/tool_table.cpp" "$work/tools" "$work/tool_table.cpp" <<'PY'
import hashlib, os, re, sys
source, tools, out = sys.argv[1:]
def row(m):
    path = os.path.join(tools, m.group(1))
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    size = m.group(4) if m.group(4) == "0" else str(os.path.getsize(path))  # an unsized row stays so
    return m.group(0).replace(m.group(3), digest).replace(", " + m.group(4) + "}", ", " + size + "}")
text, n = re.subn(r'\{"([^"]+)",\s*((?:"[^"]*"\s*)+),\s*"([0-9a-f]{64})",\s*(\d+)\}', row, open(source).read())
if n != 3:
    sys.exit("FAIL: %d rows in the tool table" % n)
open(out, "w").write(text)
PY
package() {
  TOLV_PACKAGE_EXE=$exe TOLV_DIST_DIR=$work/dist TOLV_TOOL_TABLE_SOURCE=$work/tool_table.cpp \
    "$here/scripts/package.sh" kit "$work/kit" --tools "$work/tools"
}

# A wrong file and a missing one are refused, by name, before anything is written.
wheel=$(echo "$names" | sed -n 2p)
cp "$work/tools/$wheel" "$work/good.whl"
printf 'x' | dd of="$work/tools/$wheel" bs=1 seek=100 conv=notrunc status=none
if package >"$work/refused.txt" 2>&1; then fail "packaged a wrong $wheel"; fi
grep -q "$work/tools/$wheel isn't the tool the setup expects: SHA-256 " "$work/refused.txt" ||
  fail "the wrong file wasn't named: $(cat "$work/refused.txt")"
[ ! -e "$work/dist" ] || fail "a refused packaging wrote $(ls "$work/dist")"
mv "$work/good.whl" "$work/tools/$wheel"
last=$(echo "$names" | sed -n 3p)
mv "$work/tools/$last" "$work/away"
if package >"$work/refused.txt" 2>&1; then fail "packaged without $last"; fi
grep -q "the tools folder $work/tools has no $last" "$work/refused.txt" ||
  fail "the missing file wasn't named: $(cat "$work/refused.txt")"
mv "$work/away" "$work/tools/$last"

package >"$work/out.txt" 2>&1 || fail "packaging failed: $(cat "$work/out.txt")"
version=$(head -n 1 "$here/VERSION" | tr -d '\r')
pack=TOLV-PC-$version-tools.zip
(cd "$work/dist" && sha256sum --check --quiet "$pack.sha256") || fail "the tools pack doesn't match its digest"
python3 - "$work/dist/$pack" "$work/tools" $names <<'PY' || exit 1
import sys, zipfile
path, tools, names = sys.argv[1], sys.argv[2], sys.argv[3:]
z = zipfile.ZipFile(path)
want = ["tools/", "tools/downloads/"] + ["tools/downloads/" + n for n in names]
if sorted(z.namelist()) != sorted(want):
    sys.exit("FAIL: the tools pack holds %s" % z.namelist())
for n in names:
    if z.read("tools/downloads/" + n) != open(tools + "/" + n, "rb").read():
        sys.exit("FAIL: %s in the tools pack is not the file given" % n)
PY
rm -rf "$work"
