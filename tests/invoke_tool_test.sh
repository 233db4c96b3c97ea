#!/usr/bin/env bash
# The invoke tool end to end: reply on stdout with status 0, rejection with status 1.
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect STATUS OUTPUT -- ARGS...
  local want_status=$1 want_out=$2
  shift 3
  local out status
  out=$("$tool" --data-dir "$work/data" "$@" 2>&1)
  status=$?
  if [[ $status != "$want_status" || $out != "$want_out" ]]; then
    printf 'FAIL: %s\n  want %s %s\n  got  %s %s\n' "$*" "$want_status" "$want_out" "$status" "$out"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/root/sub"
root=$(realpath "$work/root")

expect 0 '[]' -- list_scan_roots
expect 0 '[]' -- list_scan_roots '{"unrelated":true}'
[[ -f $work/data/veltrin.sqlite ]] || { echo "FAIL: no database"; failures=$((failures + 1)); }
expect 1 '"Command list_scan_root not found"' -- list_scan_root
expect 1 '"Please choose an existing folder."' -- add_scan_root '{"path":"'"$work"'/data/veltrin.sqlite"}'
expect 1 '"invalid args `path` for command `add_scan_root`: command add_scan_root missing required key path"' -- add_scan_root
expect 1 '"invalid args `id` for command `remove_scan_root`: command remove_scan_root expected a value for key id but the IPC call used a bytes payload"' -- --bytes remove_scan_root '{"id":1}'
out=$("$tool" --data-dir "$work/data" add_scan_root '{"path":"'"$root"'/sub/.."}')
[[ $out =~ ^\[\{\"id\":1,\"path\":\"$root\",\"added_at\":[0-9]+\}\]$ ]] || { echo "FAIL: add_scan_root: $out"; failures=$((failures + 1)); }
expect 0 '[]' -- remove_scan_root '{"id":1}'

# a data folder that cannot be created stops the tool like the app's set-up step
touch "$work/file"
expect 101 'Failed to setup app: error encountered during setup hook: Not a directory' -- --data-dir "$work/file/x" list_scan_roots

echo "$failures failed"
[[ $failures == 0 ]]
