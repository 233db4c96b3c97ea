#!/usr/bin/env bash
# The real window under Xvfb. Usage: window_test.sh VELTRIN CASE, where CASE is one of
# starts, page-process-ends, setup-fails, no-display, organize-tab, and, with VELTRIN_INVOKE
# (and VELTRIN_DRAG_SOURCE, VELTRIN_CLOSE_REQUEST) in the environment, folder-shows,
# folder-picker, stash-question, other-site-refused, live-while-busy, closes-while-busy and
# reveal-edge.
set -euo pipefail
veltrin=$1
case_name=$2
# Every case but no-display runs on a display of its own.
[[ $case_name == no-display || -n ${DISPLAY:-} ]] || exec "$(dirname "$0")/with_xvfb.sh" 1600x1000x24 "$0" "$@"
work=$(mktemp -d)
# Processes to end when the test does: the window, stand-ins.
pids=()
# The window's web processes outlive it for a moment and may still write their caches under
# $work: the removal is tried again, and a leftover never fails a case that passed.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for _ in 1 2 3 4 5; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.5
  done
  return 0
}
trap cleanup EXIT
# The program may be writing while a case reads its database: wait for it, as the program does.
read_db() { sqlite3 -cmd ".timeout 5000" "$@"; }
# Quiet GTK: no settings daemon or accessibility bus in a test session.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# One thread for tesseract: its OpenMP threads spin for minutes on a busy machine.
export OMP_THREAD_LIMIT=1
data="$work/data/com.drovanet.veltrin"

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_stop() {  # expected stderr line, then the command
  local expected=$1; shift
  local rc=0
  "$@" >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc -eq 101 ]] || fail "exit status $rc, expected 101; stderr: $(cat "$work/err")"
  [[ ! -s "$work/out" ]] || fail "standard output not empty: $(cat "$work/out")"
  [[ "$(cat "$work/err")" == "$expected" ]] || fail "stderr was: $(cat "$work/err")"
}

# Starts veltrin with every XDG folder inside $work, and the environment given as
# NAME=VALUE arguments, and waits for its window: sets pid and wid.
start_window() {
  [[ -n ${DISPLAY:-} ]] || fail "no display"
  env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$@" "$veltrin" >"$work/out" 2>"$work/err" &
  pid=$!
  pids+=("$pid")
  wid=""
  for _ in $(seq 1 120); do
    wid=$(xdotool search --onlyvisible --name '^Veltrin$' 2>/dev/null | head -1 || true)
    [[ -n $wid ]] && break
    kill -0 $pid 2>/dev/null || fail "veltrin ended early: $(cat "$work/err")"
    sleep 0.25
  done
  [[ -n $wid ]] || fail "no window titled Veltrin"
}

# Shoots the main window, or the window in_window names.
shoot() { import -window "${in_window:-$wid}" "$1" 2>/dev/null || true; }

# Reads the window back by OCR until every text after the first argument (what is shown) is found.
expect_texts() {
  local what=$1 text="" w
  shift
  local missing=("$@")
  for _ in $(seq 1 20); do
    shoot "$work/shot.png"
    convert "$work/shot.png" -resize 200% -colorspace Gray "$work/large.png" 2>/dev/null || true
    text=$(tesseract "$work/large.png" - 2>/dev/null || true)
    missing=()
    for w in "$@"; do grep -qF "$w" <<<"$text" || missing+=("$w"); done
    ((${#missing[@]} == 0)) && return 0
    sleep 0.5
  done
  fail "$what does not show: ${missing[*]}; it reads: $text"
}

# Pixels that differ between two shots, compared exactly: a blank view differs from the
# page's faint background everywhere, while a caret or a small animation moves little.
differing_pixels() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  awk -v n="$n" 'BEGIN { if (n ~ /^[0-9.e+]+$/) printf "%d\n", n; else print 999999999 }'
}
same_page() { (($(differing_pixels "$1" "$2") < 20000)); }

# Shoots into $1 until the window shows more than its background colour and holds still.
wait_page() {
  local colours=0
  shoot "$1"
  for _ in $(seq 1 60); do
    sleep 0.5
    shoot "$work/next.png"
    colours=$(identify -format '%k' "$work/next.png" 2>/dev/null || echo 0)
    ((colours > 8)) && same_page "$1" "$work/next.png" && return 0
    mv "$work/next.png" "$1"
  done
  fail "the window looks blank ($colours colours) or never holds still $*"
}

resize_to() {
  xdotool windowsize "$wid" "$1" "$2"
  for _ in $(seq 1 40); do
    xwininfo -id "$wid" | grep -q "Width: $1$" && return 0
    sleep 0.25
  done
  fail "the window was not resized to $1x$2"
}

# The middle of a phrase (words in one line, any case) in the main window, in window pixels,
# read by OCR as scattered labels, then inverted (light text on a dark button), then as a page.
find_phrase() {
  local reading image layout at=""
  shoot "$work/find.png"
  convert "$work/find.png" -resize 200% -colorspace Gray "$work/find-large.png" 2>/dev/null || return 0
  convert "$work/find-large.png" -negate "$work/find-negated.png" 2>/dev/null || return 0
  for reading in "large 11" "negated 11" "large 3"; do
    read -r image layout <<<"$reading"
    at=$(tesseract "$work/find-$image.png" - --psm "$layout" tsv 2>/dev/null | awk -F'\t' -v phrase="$1" '
      BEGIN { n = split(tolower(phrase), want, " ") }
      $1 != 5 || $12 !~ /[^ ]/ { next }
      {
        key = $3 "." $4 "." $5
        if (key != line) { line = key; count = 0 }
        count++; left[count] = $7; top[count] = $8; right[count] = $7 + $9; bottom[count] = $8 + $10; word[count] = tolower($12)
        if (count < n) next
        for (i = 1; i <= n; i++) if (word[count - n + i] != want[i]) next
        first = count - n + 1
        printf "%d %d\n", (left[first] + right[count]) / 4, (top[first] + bottom[count]) / 4
        exit
      }' || true)
    [[ -n $at ]] && break
  done
  echo "$at"
}

# Clicks a phrase of the main window once OCR finds it.
click_phrase() {
  local at=""
  for _ in $(seq 1 20); do
    at=$(find_phrase "$1")
    [[ -n $at ]] && break
    sleep 0.5
  done
  [[ -n $at ]] || fail "no \"$1\" to press in the window"
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $at click 1
}

# Waits for a window other than the main one whose title matches $1: sets dialog.
wait_dialog() {
  dialog=""
  for _ in $(seq 1 80); do
    dialog=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$wid" | head -1 || true)
    [[ -n $dialog ]] && return 0
    sleep 0.25
  done
  fail "$2"
}

# Presses keys in the dialog, then waits for it to close.
answer_dialog() {
  timeout 10 xdotool windowfocus --sync "$dialog" || fail "the dialog $dialog never took the focus"
  xdotool key --delay 100 "$@"
  for _ in $(seq 1 80); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$dialog" || return 0
    sleep 0.25
  done
  fail "the dialog stayed open after $*"
}

# Presses "Add folder" and waits for the picker to show: sets dialog.
open_picker() {
  click_phrase "Add folder"
  wait_dialog '^Choose a folder to scan$' "no folder picker opened on Add folder $1"
  in_window=$dialog wait_page "$work/picker.png" "(the picker)"
}

# A folder added shows a notice above the form for 15 seconds, which moves the form down and
# then up again: waits until it has gone, so a place read off the window stays put.
notice_gone() {
  sleep 16
  wait_page "$work/shot.png"
}

invoke() { "${VELTRIN_INVOKE:?VELTRIN_INVOKE must name veltrin-invoke}" --data-dir "$data" "$@"; }

# The page adds a picked folder through a command of its own after the dialog has closed:
# waits up to 10 s for the scan roots to hold something, then sets roots.
roots_once_added() {
  for _ in $(seq 1 40); do
    roots=$(invoke list_scan_roots)
    [[ $roots != "[]" ]] && return 0
    sleep 0.25
  done
}

# Starts the stand-in service and other site on 127.0.0.1: sets site_port; requests go to $work/site.log.
# A second argument names the file whose making releases the AI's answers.
start_site() {
  node "$(dirname "$0")/stand_in_site.mjs" "$work/site.port" "$work/site.log" "$1" ${2:+"$2"} &
  pids+=("$!")
  for _ in $(seq 1 80); do
    [[ -s $work/site.port ]] && break
    sleep 0.25
  done
  site_port=$(cat "$work/site.port" 2>/dev/null) || fail "the stand-in site did not start"
}

# An indexed draft, the AI stand-in holding its answers until $work/release exists, and the
# window showing its page.
start_with_held_ai() {
  mkdir -p "$work/tree/Old"
  printf 'an old draft\n' >"$work/tree/Old/draft copy.docx"
  invoke add_scan_root "{\"path\":\"$work/tree/Old\"}" >/dev/null
  invoke scan_for_search '{"request":{}}' >/dev/null
  start_site "draft copy.docx" "$work/release"
  start_window VELTRIN_API_BASE_URL="http://127.0.0.1:$site_port/prod/" VELTRIN_APP_TOKEN=
  wait_page "$work/shot.png"
}

# Presses "Generate suggestions" in the Organize view and waits for the request to reach the
# held stand-in.
generate_held_suggestions() {
  click_phrase "Organize"
  click_phrase "Generate suggestions"
  for _ in $(seq 1 80); do
    grep -q "^POST .*/ai/organization/suggestions" "$work/site.log" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "the AI was never asked for suggestions"
}

# Whether the held request is over: answered, or given up by the program (its 30 s limit).
held_request_over() { grep -qE '^(answered|gave up)' "$work/site.log"; }

case $case_name in
no-display)
  expect_stop "Could not run the application: cannot open display: DISPLAY is not set" \
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" "$veltrin"
  [[ ! -e "$work/data" ]] || fail "the data folder was made though the shell never started"
  ;;
setup-fails)
  touch "$work/file"
  expect_stop "Failed to setup app: error encountered during setup hook: Not a directory" \
    env XDG_DATA_HOME="$work/file/data" "$veltrin"
  ;;
starts)
  start_window
  geometry=$(xwininfo -id "$wid")
  grep -q "Width: 1240$" <<<"$geometry" || fail "width: $geometry"
  grep -q "Height: 820$" <<<"$geometry" || fail "height: $geometry"
  xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 980 by 680" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"

  db="$work/data/com.drovanet.veltrin/veltrin.sqlite"
  [[ -f $db ]] || fail "no $db"
  tables=$(read_db "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name" | tr '\n' ' ')
  [[ $tables == "files organization_action_files organization_actions scan_roots " ]] || fail "tables: $tables"

  wait_page "$work/shot.png"

  # The window shows the page: its header question and the metric tiles, read back by OCR.
  expect_texts "the window" "What file are you trying to find?" "Folders" "Indexed files" "Total size" "Last scan"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  [[ ! -s "$work/err" ]] || fail "veltrin wrote to standard error: $(cat "$work/err")"

  # The web view keeps its data beside the app's and its cache under the same identifier,
  # and makes no folder named after the program anywhere.
  web_data=$(find "$work/data/com.drovanet.veltrin" -mindepth 1 -maxdepth 1 ! -name 'veltrin.sqlite*')
  [[ -n $web_data ]] || fail "no web view data in $work/data/com.drovanet.veltrin"
  [[ -n $(ls -A "$work/cache/com.drovanet.veltrin" 2>/dev/null) ]] || fail "no web view cache in $work/cache/com.drovanet.veltrin"
  [[ $(ls -A "$work/data") == com.drovanet.veltrin ]] || fail "beside the data folder: $(ls -A "$work/data")"
  stray=$(find "$work" -mindepth 1 -name '*veltrin*' ! -path '*/com.drovanet.veltrin' ! -path '*/com.drovanet.veltrin/*' ! -name veltrin.sqlite)
  [[ -z $stray ]] || fail "folders named after the program: $stray"
  ;;
page-process-ends)
  start_window
  wait_page "$work/before.png"
  web=$(ps --ppid $pid -o pid=,args= | awk '$2 ~ /WebKitWebProcess$/ { print $1 }')
  [[ $web =~ ^[0-9]+$ ]] || fail "no single web process below veltrin: $(ps --ppid $pid -o pid=,args=)"
  kill -KILL "$web"
  # A dead page keeps showing its last frame until the view is resized; after a round trip
  # through another size only a page loaded again looks as before.
  resize_to 1300 900
  wait_page "$work/larger.png" "at the larger size"
  resize_to 1240 820
  for _ in $(seq 1 60); do
    shoot "$work/after.png"
    same_page "$work/before.png" "$work/after.png" && break
    sleep 0.5
  done
  same_page "$work/before.png" "$work/after.png" ||
    fail "the page differs from before ($(differing_pixels "$work/before.png" "$work/after.png") pixels)"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  [[ "$(cat "$work/err")" == "veltrin: the page's web process crashed; loading the page again" ]] ||
    fail "stderr was: $(cat "$work/err")"
  ;;
organize-tab)
  start_window

  # The page is told apart by its primary colour: the active tab is a block of it at the top
  # right, and only the Find files view has a primary button (Find best matches) below the header.
  primary='#1F6F68'
  only_primary() { convert "$work/shot.png" -crop "$1" +repage -fill black +opaque "$primary" -fill white -opaque "$primary" "${@:2}"; }
  active_tab() { only_primary 640x110+600+0 -format '%@' info: 2>/dev/null; }  # W x H + X + Y, crop-relative
  primary_below_header() { only_primary 1240x600+0+220 -format '%[fx:round(mean*w*h)]' info: 2>/dev/null; }

  find_tab=""
  for _ in $(seq 1 60); do
    shoot "$work/shot.png"
    find_tab=$(active_tab || true)
    [[ $find_tab =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && ((BASH_REMATCH[1] > 40)) && \
      (($(primary_below_header || echo 0) > 1000)) && break
    sleep 0.5
  done
  [[ $find_tab =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no active tab in the header: $find_tab"
  read -r tab_w tab_h tab_x tab_y <<<"${BASH_REMATCH[*]:1}"
  (($(primary_below_header) > 1000)) || fail "the Find files view shows no primary button"

  # The Organize tab stands right of the active Find files tab.
  xdotool mousemove --window "$wid" $((600 + tab_x + tab_w + tab_w / 2)) $((tab_y + tab_h / 2)) click 1
  organize_tab=""
  for _ in $(seq 1 40); do
    shoot "$work/shot.png"
    organize_tab=$(active_tab || true)
    [[ $organize_tab =~ ^[0-9]+x[0-9]+\+([0-9]+)\+ ]] && ((BASH_REMATCH[1] >= tab_x + tab_w)) && break
    sleep 0.25
  done
  [[ $organize_tab =~ ^[0-9]+x[0-9]+\+([0-9]+)\+ ]] && ((BASH_REMATCH[1] >= tab_x + tab_w)) || \
    fail "the Organize tab did not become active: $find_tab, then $organize_tab"
  (($(primary_below_header) < 200)) || fail "the view below the header still holds a primary button"

  # The Organize view's panels, read back by OCR.
  expect_texts "the Organize view" "Organization suggestions" "Generate suggestions" "No scan warnings." "Change log"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  ;;
folder-shows)
  mkdir -p "$work/tree/Harbourside Drawings"
  invoke add_scan_root "{\"path\":\"$work/tree/Harbourside Drawings\"}" >/dev/null
  start_window
  # Its chip, read from the index through the bridge; a page that reaches nothing asks for a folder.
  expect_texts "the folder added beforehand" "Harbourside Drawings" "tree/Harbourside Drawings"
  ;;
folder-picker)
  picked="$work/home/Picked Folder"
  mkdir -p "$picked"
  start_window
  wait_page "$work/shot.png"

  # Cancelled, the picker adds nothing.
  click_phrase "Add folder"
  wait_dialog '^Choose a folder to scan$' "no folder picker opened on Add folder"
  answer_dialog Escape
  [[ $(invoke list_scan_roots) == "[]" ]] || fail "a cancelled picker added: $(invoke list_scan_roots)"

  # The picker opens on the home folder, so Select at once picks it.
  open_picker "again"
  answer_dialog alt+s
  roots_once_added
  [[ $roots =~ ^'[{"id":1,"path":"'"$work/home"'","added_at":'[0-9]+'}]'$ ]] || fail "scan roots after Select at once: $roots"
  invoke remove_scan_root '{"id":1}' >/dev/null
  notice_gone

  # A folder in it: its name typed into the location entry.
  open_picker "a third time"
  timeout 10 xdotool windowfocus --sync "$dialog" || fail "the picker never took the focus"
  xdotool key --delay 300 alt+Home ctrl+l ctrl+a BackSpace
  xdotool type --delay 80 "Picked Folder"
  answer_dialog Return
  roots_once_added
  [[ $roots =~ ^'[{"id":2,"path":"'"$picked"'","added_at":'[0-9]+'}]'$ ]] ||
    fail "scan roots after the pick: $roots; the window reads: $(shoot "$work/shot.png"; tesseract "$work/shot.png" - 2>/dev/null)"
  expect_texts "the picked folder" "Picked Folder" "home/Picked Folder"
  notice_gone

  # Then the picker opens on the folder picked last: Select at once picks it again, which
  # adds nothing.
  open_picker "after the pick"
  answer_dialog alt+s
  roots=$(invoke list_scan_roots)
  [[ $roots =~ ^'[{"id":2,"path":"'"$picked"'","added_at":'[0-9]+'}]'$ ]] || fail "scan roots after picking again: $roots"
  ;;
stash-question)
  draft="$work/tree/Old/draft copy.docx"
  mkdir -p "$work/tree/Old"
  printf 'an old draft\n' >"$draft"
  invoke add_scan_root "{\"path\":\"$work/tree/Old\"}" >/dev/null
  invoke scan_for_search '{"request":{}}' >/dev/null
  start_site "draft copy.docx"
  start_window VELTRIN_API_BASE_URL="http://127.0.0.1:$site_port/prod/" VELTRIN_APP_TOKEN=
  wait_page "$work/shot.png"
  click_phrase "Organize"
  click_phrase "Generate suggestions"
  expect_texts "the stash suggestion" "Stash the old draft" "draft copy.docx"

  # No: the question closes and nothing moves.
  click_phrase "Accept suggestion"
  wait_dialog '^Veltrin$' "no question before the stash"
  in_window=$dialog expect_texts "the stash question" "recoverable Veltrin Stash folder" "not be permanently deleted"
  answer_dialog alt+n

  # Yes: the file goes to the stash. The second question can only come after the first
  # acceptance has run to its end, so it is when to look for what No did.
  click_phrase "Accept suggestion"
  wait_dialog '^Veltrin$' "no question before the second acceptance"
  [[ -f $draft ]] || fail "answered No, the file left: $(find "$work/tree" "$data" -name '*.docx')"
  [[ ! -e "$data/Veltrin Stash" ]] || fail "answered No, a stash was made"
  [[ $(invoke list_organization_actions) == "[]" ]] || fail "answered No, logged: $(invoke list_organization_actions)"
  answer_dialog alt+y
  stashed=""
  for _ in $(seq 1 40); do
    stashed=$(find "$data/Veltrin Stash" -type f 2>/dev/null || true)
    [[ -n $stashed ]] && break
    sleep 0.25
  done
  [[ $stashed =~ ^"$data/Veltrin Stash/"[0-9]+"-Stash the old draft/draft copy.docx"$ ]] || fail "stashed: $stashed"
  [[ ! -e $draft ]] || fail "answered Yes, the file stayed"
  [[ $(cat "$stashed") == "an old draft" ]] || fail "the stashed file holds: $(cat "$stashed")"
  actions=$(invoke list_organization_actions)
  grep -qF "\"action_type\":\"stash\",\"title\":\"Stash the old draft\"" <<<"$actions" &&
    grep -qF "\"files\":[{\"original_path\":\"$draft\",\"new_path\":\"$stashed\"}]" <<<"$actions" ||
    fail "organization actions: $actions"
  expect_texts "the applied suggestion" "Applied suggestion: Stash the old draft"
  ;;
other-site-refused)
  mkdir -p "$work/home"
  start_site ""
  start_window
  wait_page "$work/shot.png"
  heading=$(find_phrase "What file are you trying to find?")
  [[ -n $heading ]] || fail "no heading to drop on"

  # A link to another site, dragged from another program and dropped on the page's heading:
  # left alone, the web view would load it in place of the page.
  "${VELTRIN_DRAG_SOURCE:?VELTRIN_DRAG_SOURCE must name drag_source}" "http://127.0.0.1:$site_port/elsewhere" 1300 200 \
    >"$work/drag.out" 2>"$work/drag.err" &
  pids+=("$!")
  wait_dialog '^Drag source$' "the drag source did not show"
  xdotool mousemove --window "$dialog" 100 60 mousedown 1
  for x in 1290 1200 1000 800 600 400; do
    xdotool mousemove "$x" 120
    sleep 0.2
  done
  read -r x y <<<"$heading"
  xdotool mousemove --window "$wid" "$x" "$y"
  sleep 0.5
  xdotool mousemove --window "$wid" $((x + 2)) "$y"
  sleep 0.5
  xdotool mouseup 1
  for _ in $(seq 1 40); do
    [[ -s $work/drag.out ]] && break
    sleep 0.25
  done
  [[ $(cat "$work/drag.out") == dropped ]] || fail "the window did not take the drop: $(cat "$work/drag.out" "$work/drag.err")"

  # The page stays and still reaches the native side: its folder picker opens.
  click_phrase "Add folder"
  wait_dialog '^Choose a folder to scan$' "after the drop, no folder picker opened on Add folder"
  answer_dialog Escape
  expect_texts "the page after the drop" "What file are you trying to find?"
  ! grep -q elsewhere "$work/site.log" 2>/dev/null || fail "the window asked the other site for its page: $(cat "$work/site.log")"
  ;;
live-while-busy)
  # The AI holds its answer (the command waits for it), and the window goes on drawing and
  # taking input: the busy line, another view, a field typed into. The places to press are
  # read beforehand, as reading them takes time on a busy machine, and the program gives up
  # on the AI after 30 seconds.
  start_with_held_ai
  keywords=$(find_phrase "Keywords")
  find_tab=$(find_phrase "Find files")
  [[ -n $keywords && -n $find_tab ]] || fail "no Keywords field ($keywords) or Find files tab ($find_tab)"
  generate_held_suggestions
  expect_texts "the busy line while the AI is asked" "is reviewing the indexed files"
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $find_tab click 1
  sleep 0.5
  # shellcheck disable=SC2086
  xdotool mousemove --window "$wid" $keywords click 1
  xdotool type --delay 60 "quietmarsh"
  expect_texts "the keywords typed while the AI is asked" "quietmarsh"
  ! held_request_over || fail "the AI request was over before the window was seen to be live: $(cat "$work/site.log")"
  # Then the answer comes and shows where it belongs.
  touch "$work/release"
  click_phrase "Organize"
  expect_texts "the suggestion answered after the wait" "Stash the old draft" "draft copy.docx"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  ;;
closes-while-busy)
  # Closed while a command waits, the window goes at once; the program ends cleanly once
  # the command is over, and the index is whole.
  start_with_held_ai
  generate_held_suggestions
  "${VELTRIN_CLOSE_REQUEST:?VELTRIN_CLOSE_REQUEST must name close_request}" "$wid"
  gone=""
  for _ in $(seq 1 40); do
    xdotool search --onlyvisible --name '^Veltrin$' 2>/dev/null | grep -qx "$wid" || { gone=yes; break; }
    sleep 0.25
  done
  [[ -n $gone ]] || fail "the window stayed while its command waited"
  ! held_request_over || fail "the AI request was over before the window was seen to close: $(cat "$work/site.log")"
  touch "$work/release"
  for _ in $(seq 1 120); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.25
  done
  ! kill -0 $pid 2>/dev/null || fail "veltrin did not end after its window closed"
  rc=0
  wait $pid || rc=$?
  [[ $rc -eq 0 ]] || fail "exit status $rc; stderr: $(cat "$work/err")"
  [[ ! -s "$work/err" ]] || fail "veltrin wrote to standard error: $(cat "$work/err")"
  db="$data/veltrin.sqlite"
  [[ $(read_db "$db" "PRAGMA integrity_check") == ok ]] || fail "the index is damaged: $(read_db "$db" "PRAGMA integrity_check")"
  [[ $(read_db "$db" "SELECT name FROM files") == "draft copy.docx" ]] || fail "files: $(read_db "$db" "SELECT name FROM files")"
  ;;
reveal-edge)
  # The results table scrolls inside itself, and WebKitGTK lays its scrollbar over the table's
  # right edge: every part of a row's reveal button must still take a press.
  mkdir -p "$work/tree/Reports" "$work/bin"
  for i in $(seq -w 1 30); do printf 'report %s\n' "$i" >"$work/tree/Reports/report-$i.txt"; done
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$work/gdbus.log" >"$work/bin/gdbus"
  chmod +x "$work/bin/gdbus"
  invoke add_scan_root "{\"path\":\"$work/tree/Reports\"}" >/dev/null
  invoke scan_for_search '{"request":{}}' >/dev/null
  start_site ""
  start_window PATH="$work/bin:$PATH" VELTRIN_API_BASE_URL="http://127.0.0.1:$site_port/prod/" VELTRIN_APP_TOKEN=
  wait_page "$work/shot.png"
  reveals() { cat "$work/gdbus.log" 2>/dev/null | grep -c 'FileManager1.ShowItems' || true; }
  for width in 1240 1000; do
    resize_to "$width" 820
    # A search brings the results to the top of the window.
    wait_page "$work/shot.png" "at $width"
    click_phrase "Find best matches"
    xdotool mousemove --window "$wid" 600 100
    expect_texts "the results at $width" "30 files shown"
    wait_page "$work/shot.png" "at $width"
    # The eye icons are the rightmost dark marks in the table's rows: the last run of
    # columns holding dark pixels gives their middle, the first mark below the header the
    # first row's; the button is 34 px square around its icon.
    strip() { convert "$work/shot.png" -crop "$1" +repage -colorspace Gray -threshold 45% -negate "${@:2}"; }
    run=$(strip "150x440+$((width - 150))+360" -scale 150x1! -depth 8 txt:- 2>/dev/null | awk -F'[,: ]+' '
      NR > 1 && !/#000000/ { if (n && $1 > right + 3) n = 0; if (!n++) left = $1; right = $1 }
      END { if (n) print left, right }' || true)
    read -r left right <<<"$run"
    [[ -n $run ]] && ((right - left > 8 && right - left < 20)) || fail "no column of eye icons at $width: $run"
    box=$(strip "$((right - left + 1))x440+$((width - 150 + left))+360" -format '%@' info: 2>/dev/null || true)
    [[ $box =~ ^[0-9]+x([0-9]+)\+[0-9]+\+([0-9]+)$ ]] && ((BASH_REMATCH[1] > 200)) ||
      fail "no rows of eye icons at $width: $box"
    x=$((width - 150 + (left + right + 1) / 2))
    y=$((360 + BASH_REMATCH[2] + 6))
    # From the left part to the last pixel inside the right border, as the pointer comes
    # from the left: each press reveals a file.
    for dx in -15 0 9 15; do
      before=$(reveals)
      xdotool mousemove --window "$wid" $((x - 40)) "$y"
      sleep 0.3
      xdotool mousemove --window "$wid" $((x + dx)) "$y"
      sleep 0.3
      xdotool click 1
      for _ in $(seq 1 20); do
        (($(reveals) > before)) && break
        sleep 0.25
      done
      (($(reveals) > before)) || fail "a press $dx px right of the reveal button's middle ($x,$y) at $width revealed nothing"
    done
  done
  grep -qF "file://$work/tree/Reports/report-" "$work/gdbus.log" || fail "revealed: $(cat "$work/gdbus.log")"
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
