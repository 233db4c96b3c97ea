#!/usr/bin/env bash
# Compiles the Windows resource script with MinGW's windres and reads the result back:
# icon group 32512 with six 32-bit images (32, 16, 24, 48, 64, 256), the version block,
# and the Common Controls 6.0.0.0 manifest.
set -euo pipefail
cd "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The host's cpp does the preprocessing; no MinGW compiler is needed.
x86_64-w64-mingw32-windres --preprocessor=cpp veltrin.rc -O coff -o "$work/veltrin.res"
x86_64-w64-mingw32-windres -J coff -i "$work/veltrin.res" -O rc -o "$work/back.rc"

group=$(sed -n '/^32512 14/,/^END/p' "$work/back.rc")
[[ -n $group ]] || fail "no icon group 32512"
sizes=$(grep -o '"\\[0-7]*\\[0-7]*\\000\\000", 1, 32' <<<"$group" | cut -c3-5 | tr '\n' ' ')
[[ $sizes == "040 020 030 060 100 000 " ]] || fail "icon sizes (octal, 000 = 256): $sizes"

for line in 'BLOCK "000004b0"' 'VALUE "CompanyName", "drovanet"' 'VALUE "FileDescription", "Veltrin"' \
  'VALUE "ProductName", "Veltrin"' 'VALUE "FileVersion", "0.1.0"' 'VALUE "ProductVersion", "0.1.0"' \
  'FILEVERSION 0, 1, 0, 0' 'PRODUCTVERSION 0, 1, 0, 0' 'FILETYPE 0x1'; do
  grep -qF "$line" "$work/back.rc" || fail "missing: $line"
done
grep -q '^1 24' "$work/back.rc" || fail "no manifest resource"
grep -aq 'name="Microsoft.Windows.Common-Controls"' "$work/veltrin.res" || fail "manifest lacks Common Controls"
grep -aq 'version="6.0.0.0"' "$work/veltrin.res" || fail "manifest lacks version 6.0.0.0"
echo "ok: windows resources"
