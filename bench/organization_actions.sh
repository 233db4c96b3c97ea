#!/usr/bin/env bash
# organization_actions.sh INVOKE: times organization actions through veltrin-invoke, on tmpfs
# (/dev/shm) where there is one, so that disk syncs do not drown what is measured:
#  1. the revert of a stash of 300 files while the log holds 200,000 rows of 20,000 other,
#     reverted actions (half of them earlier stashes of the same 300 paths), against the same
#     revert with an empty log (best of BENCH_ACTION_RUNS runs in turns, default 7): at most 1.5x;
#  2. a stash of 10,000 small files on one file system and its revert: the revert at most
#     1.5x the stash.
set -euo pipefail
invoke=$1
runs=${BENCH_ACTION_RUNS:-7}
top=/dev/shm
[[ -d $top && -w $top ]] || top=${TMPDIR:-/tmp}
work=$(mktemp -d "$top/veltrin-bench-actions-XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_files FOLDER COUNT: COUNT small files f000000.txt ... in FOLDER
make_files() {
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do printf -v name 'f%06d.txt' "$i"; printf '%s\n' "$name" >"$1/$name"; done
}

# stash_args FOLDER COUNT: the arguments of execute_cleanup_suggestion stashing those files
stash_args() {
  sqlite3 :memory: "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $2 - 1)
    SELECT json_object('suggestion', json_object('id', 'bench', 'kind', 'Bench', 'action', 'stash',
      'title', 'Bench', 'reason', 'timing', 'suggested_name', NULL, 'suggested_folder', NULL, 'warning', NULL,
      'files', (SELECT json_group_array(json_object('id', i, 'path', '$1/' || printf('f%06d.txt', i),
        'name', printf('f%06d.txt', i), 'extension', 'txt', 'size_bytes', 8, 'created_at', NULL,
        'modified_at', NULL, 'indexed_at', 0, 'source_root', '$1')) FROM n)), 'remark', NULL)"
}

# seconds_of COMMAND...: the wall time of one run in seconds, its output discarded
seconds_of() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}

# revert_once DATA ARGS_FILE KEEP_BELOW: stashes the files and prints the wall time of the
# revert; first the log loses every action from id KEEP_BELOW on, so it holds the same rows
# each time
revert_once() {
  local data=$1 args=$2 keep_below=$3 out id
  sqlite3 "$data/veltrin.sqlite" "DELETE FROM organization_action_files WHERE action_id >= $keep_below;
    DELETE FROM organization_actions WHERE id >= $keep_below;"
  out=$("$invoke" --data-dir "$data" execute_cleanup_suggestion - <"$args")
  id=$(sqlite3 :memory: "SELECT json_extract('${out//\'/\'\'}', '\$.id')")
  [[ $(sqlite3 :memory: "SELECT json_array_length(json_extract('${out//\'/\'\'}', '\$.files'))") == 300 ]] ||
    { echo "bench: the stash moved too few files: ${out:0:200}" >&2; exit 1; }
  seconds_of "$invoke" --data-dir "$data" revert_organization_action "{\"id\":$id}"
}

echo "organization actions, in $top ..."
folder=$work/files300
make_files "$folder" 300
stash_args "$folder" 300 >"$work/stash300.json"

empty=$work/empty-log
"$invoke" --data-dir "$empty" list_organization_actions >/dev/null
full=$work/full-log
"$invoke" --data-dir "$full" list_organization_actions >/dev/null
sqlite3 "$full/veltrin.sqlite" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO organization_actions (id, action_type, title, remark, created_at, reverted_at)
  SELECT i, 'stash', 'Earlier action ' || i, NULL, 1600000000 + i, 1600000100 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999)
INSERT INTO organization_action_files (action_id, original_path, new_path)
  SELECT i / 10 + 1,
         CASE WHEN i % 2 = 0 THEN '$folder/' || printf('f%06d.txt', (i / 2) % 300)
              ELSE '/home/user/Documents/other/' || i || '.txt' END,
         '$full/Veltrin Stash/' || (1600000000 + i / 10) || '-Earlier/' || printf('f%06d.txt', i)
  FROM n;
COMMIT;
SQL
# in turns, so that both meet the same load of the machine; the best of each
read -r empty_s full_s < <(for ((r = 0; r < runs; r++)); do
  echo "e $(revert_once "$empty" "$work/stash300.json" 1)"
  echo "f $(revert_once "$full" "$work/stash300.json" 20001)"
done | awk '{ if (!($1 in best) || $2 < best[$1]) best[$1] = $2 } END { print best["e"], best["f"] }')

folder=$work/files10000
make_files "$folder" 10000
stash_args "$folder" 10000 >"$work/stash10000.json"
big=$work/big
stash_s=$(seconds_of "$invoke" --data-dir "$big" execute_cleanup_suggestion - <"$work/stash10000.json")
moved=$(find "$big/Veltrin Stash" -type f | wc -l)
[[ $moved == 10000 ]] || { echo "bench: the stash of 10,000 files moved $moved" >&2; exit 1; }
revert_s=$(seconds_of "$invoke" --data-dir "$big" revert_organization_action '{"id":1}')
left=$(find "$big/Veltrin Stash" -type f | wc -l)
[[ $left == 0 ]] || { echo "bench: the revert of 10,000 files left $left in the stash" >&2; exit 1; }

awk -v e="$empty_s" -v f="$full_s" -v s="$stash_s" -v r="$revert_s" 'BEGIN {
  printf "revert of 300 files: log of 200,000 other rows vs an empty log\n  full log  %7.1f ms\n  empty log %7.1f ms\n  ratio %.2f (target <= 1.5): %s\n",
         f * 1000, e * 1000, f / e, (f / e <= 1.5 ? "ok" : "OVER")
  printf "stash and revert of 10,000 small files on one file system\n  stash  %7.1f ms\n  revert %7.1f ms\n  ratio %.2f (target <= 1.5): %s\n",
         s * 1000, r * 1000, r / s, (r / s <= 1.5 ? "ok" : "OVER")
}'
