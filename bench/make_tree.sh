#!/usr/bin/env bash
# make_tree.sh DIR: 35,000 empty files in nested folders, 7,984 of them .pdf (just under
# the scan's match limit, so the scan walks the whole tree).
# 50 top folders × 10 sub-folders (each with one nested level) × 70 files.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
for t in $(seq -w 0 49); do
  for s in $(seq -w 0 9); do
    mkdir -p "top$t/sub$s/inner"
    for f in $(seq -w 0 69); do
      # 16 of every 70 files are pdf, but for the last sub-folder: 499 × 16 = 7,984
      if ((10#$f % 35 < 8)) && [[ $t$s != 499 ]]; then ext=pdf; elif ((10#$f % 2)); then ext=txt; else ext=docx; fi
      if ((10#$f < 35)); then echo "top$t/sub$s/file$f.$ext"; else echo "top$t/sub$s/inner/file$f.$ext"; fi
    done
  done
done | xargs touch
