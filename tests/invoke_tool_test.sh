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
# a number beyond the range of a double is refused as the window's bridge refuses it
expect 1 '"The bridge request is not a JSON object"' -- search_files '{"request":{"limit":1e400}}'
# arguments nest at most 128 levels; a text of brackets is refused as soon as it is deeper
expect 0 '[]' -- list_scan_roots "{\"pad\":$(printf '%.0s[' {1..127})$(printf '%.0s]' {1..127})}"
expect 1 '"The command arguments nest deeper than 128 levels"' -- list_scan_roots "{\"pad\":$(printf '%.0s[' {1..128})$(printf '%.0s]' {1..128})}"
out=$(head -c 16777216 /dev/zero | tr '\0' '[' | "$tool" --data-dir "$work/data" list_scan_roots -)
[[ $? == 1 && $out == '"The command arguments nest deeper than 128 levels"' ]] || { echo "FAIL: 16 MiB of brackets: $out"; failures=$((failures + 1)); }
out=$("$tool" --data-dir "$work/data" add_scan_root '{"path":"'"$root"'/sub/.."}')
[[ $out =~ ^\[\{\"id\":1,\"path\":\"$root\",\"added_at\":[0-9]+\}\]$ ]] || { echo "FAIL: add_scan_root: $out"; failures=$((failures + 1)); }
expect 0 '[]' -- remove_scan_root '{"id":1}'

# cleanup: a rule's suggestion carried out as a stash, listed, and reverted
echo one > "$root/sub/plan final.txt"
echo two > "$root/sub/Plan (copy).txt"
"$tool" --data-dir "$work/data" add_scan_root '{"path":"'"$root"'"}' >/dev/null
"$tool" --data-dir "$work/data" scan_for_search '{"request":{}}' >/dev/null
suggestions=$("$tool" --data-dir "$work/data" cleanup_suggestions '{"limit":1}')
[[ $suggestions == '[{"id":"revision-plan","kind":"Similar files",'* ]] || { echo "FAIL: cleanup_suggestions: $suggestions"; failures=$((failures + 1)); }
stash_one='{"suggestion":{"id":"s","kind":"k","action":"Archive","title":"Old: plans","reason":"r","files":[{"id":1,"path":"'"$root"'/sub/plan final.txt","name":"plan final.txt","extension":"txt","size_bytes":4,"indexed_at":1,"source_root":"'"$root"'"}]},"remark":"tidy"}'
out=$("$tool" --data-dir "$work/data" execute_cleanup_suggestion "$stash_one")
[[ $out =~ ^\{\"id\":1,\"action_type\":\"stash\",\"title\":\"Old:\ plans\",\"remark\":\"tidy\",.*\"new_path\":\"$work/data/Veltrin\ Stash/[0-9]+-Old-\ plans/plan\ final.txt\"\}\]\}$ ]] || { echo "FAIL: execute_cleanup_suggestion: $out"; failures=$((failures + 1)); }
[[ ! -e "$root/sub/plan final.txt" ]] || { echo "FAIL: the stashed file is still in place"; failures=$((failures + 1)); }
expect 1 '"No files were moved. They may have already been moved or removed."' -- execute_cleanup_suggestion "$stash_one"
out=$("$tool" --data-dir "$work/data" revert_organization_action '{"id":1}')
[[ $out =~ \"reverted_at\":[0-9]+ && $(cat "$root/sub/plan final.txt") == one ]] || { echo "FAIL: revert_organization_action: $out"; failures=$((failures + 1)); }
expect 1 '"This action has already been reverted."' -- revert_organization_action '{"id":1}'
# "-" takes the arguments from standard input
from_stdin=$(printf '%s' '{"id":1}' | "$tool" --data-dir "$work/data" revert_organization_action -)
[[ $from_stdin == '"This action has already been reverted."' ]] || { echo "FAIL: arguments from standard input: $from_stdin"; failures=$((failures + 1)); }
[[ $("$tool" --data-dir "$work/data" list_organization_actions) == "$out" ]] || { echo "FAIL: list_organization_actions"; failures=$((failures + 1)); }

# a path that is not UTF-8 travels with each such byte as \udcXX, and the same bytes come back
bytes_file="$work/bytes/d"$'\xff'/n$'\xfe'.txt
mkdir -p "${bytes_file%/*}"
echo b > "$bytes_file"
bytes=$(realpath "$work/bytes")
"$tool" --data-dir "$work/bytes-data" add_scan_root '{"path":"'"$bytes"'"}' >/dev/null
"$tool" --data-dir "$work/bytes-data" scan_for_search '{"request":{}}' >/dev/null
found=$("$tool" --data-dir "$work/bytes-data" search_files '{"request":{"folder_path":"'"$bytes"'/d\udcff"}}')
[[ $found == '[{"id":1,"path":"'"$bytes"'/d\udcff/n\udcfe.txt","name":"n\udcfe.txt",'*']' ]] || { echo "FAIL: search_files by bytes: $found"; failures=$((failures + 1)); }
record=${found#[}
out=$("$tool" --data-dir "$work/bytes-data" execute_cleanup_suggestion '{"suggestion":{"id":"s","kind":"k","action":"stash","title":"t","reason":"r","files":['"${record%]}"']}}')
[[ $out == *'"original_path":"'"$bytes"'/d\udcff/n\udcfe.txt"'* && ! -e $bytes_file ]] || { echo "FAIL: stash by bytes: $out"; failures=$((failures + 1)); }
out=$("$tool" --data-dir "$work/bytes-data" revert_organization_action '{"id":1}')
[[ $out =~ \"reverted_at\":[0-9]+ && $(cat "$bytes_file") == b ]] || { echo "FAIL: revert by bytes: $out"; failures=$((failures + 1)); }

# libcurl is opened on the first AI request: one that cannot be loaded fails that request alone
mkdir -p "$work/nocurl"
if cc -shared -o "$work/nocurl/libcurl.so.4" -x c /dev/null 2>/dev/null; then
  out=$(LD_LIBRARY_PATH="$work/nocurl" VELTRIN_API_BASE_URL=http://127.0.0.1:9 \
    "$tool" --data-dir "$work/data" ai_interpret_search '{"description":"plans"}' 2>&1)
  [[ $out == '"Could not reach Veltrin AI: the HTTP client library (libcurl) could not be loaded"' ]] ||
    { echo "FAIL: ai_interpret_search without libcurl: $out"; failures=$((failures + 1)); }
  LD_LIBRARY_PATH="$work/nocurl" "$tool" --data-dir "$work/data" list_scan_roots >/dev/null ||
    { echo "FAIL: list_scan_roots without libcurl"; failures=$((failures + 1)); }
else
  echo "FAIL: cc could not build a stand-in library"; failures=$((failures + 1))
fi

# a data folder that cannot be created stops the tool like the app's set-up step
touch "$work/file"
expect 101 'Failed to setup app: error encountered during setup hook: Not a directory' -- --data-dir "$work/file/x" list_scan_roots

echo "$failures failed"
[[ $failures == 0 ]]
