#!/usr/bin/env bash
# The real window under Xvfb. Usage: window_test.sh VELTRIN starts|page-process-ends|setup-fails|no-display|organize-tab
set -euo pipefail
veltrin=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Quiet GTK: no settings daemon or accessibility bus in a test session.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_stop() {  # expected stderr line, then the command
  local expected=$1; shift
  local rc=0
  "$@" >"$work/out" 2>"$work/err" || rc=$?
  [[ $rc -eq 101 ]] || fail "exit status $rc, expected 101; stderr: $(cat "$work/err")"
  [[ ! -s "$work/out" ]] || fail "standard output not empty: $(cat "$work/out")"
  [[ "$(cat "$work/err")" == "$expected" ]] || fail "stderr was: $(cat "$work/err")"
}

# Starts veltrin with every XDG folder inside $work and waits for its window: sets pid and wid.
start_window() {
  [[ -n ${DISPLAY:-} ]] || fail "no display"
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$veltrin" >"$work/out" 2>"$work/err" &
  pid=$!
  trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
  wid=""
  for _ in $(seq 1 120); do
    wid=$(xdotool search --onlyvisible --name '^Veltrin$' 2>/dev/null | head -1 || true)
    [[ -n $wid ]] && break
    kill -0 $pid 2>/dev/null || fail "veltrin ended early: $(cat "$work/err")"
    sleep 0.25
  done
  [[ -n $wid ]] || fail "no window titled Veltrin"
}

shoot() { import -window "$wid" "$1" 2>/dev/null || true; }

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

case $case_name in
no-display)
  expect_stop "Could not run the application: cannot open display: DISPLAY is not set" \
    env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" "$veltrin"
  [[ ! -e "$work/data" ]] || fail "the data folder was made though the shell never started"
  ;;
setup-fails)
  touch "$work/file"
  [[ -n ${DISPLAY:-} ]] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
  expect_stop "Failed to setup app: error encountered during setup hook: Not a directory" \
    env XDG_DATA_HOME="$work/file/data" "$veltrin"
  ;;
starts)
  [[ -n ${DISPLAY:-} ]] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
  start_window
  geometry=$(xwininfo -id "$wid")
  grep -q "Width: 1240$" <<<"$geometry" || fail "width: $geometry"
  grep -q "Height: 820$" <<<"$geometry" || fail "height: $geometry"
  xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 980 by 680" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"

  db="$work/data/com.drovanet.veltrin/veltrin.sqlite"
  [[ -f $db ]] || fail "no $db"
  tables=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name" | tr '\n' ' ')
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
  [[ -n ${DISPLAY:-} ]] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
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
  [[ -n ${DISPLAY:-} ]] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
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
*) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
