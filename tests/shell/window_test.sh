#!/usr/bin/env bash
# The real window under Xvfb. Usage: window_test.sh VELTRIN starts|setup-fails|no-display|organize-tab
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
  XDG_DATA_HOME="$work/data" "$veltrin" >"$work/out" 2>"$work/err" &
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
  geometry=$(xwininfo -id "$wid")
  grep -q "Width: 1240$" <<<"$geometry" || fail "width: $geometry"
  grep -q "Height: 820$" <<<"$geometry" || fail "height: $geometry"
  xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 980 by 680" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"

  db="$work/data/com.drovanet.veltrin/veltrin.sqlite"
  [[ -f $db ]] || fail "no $db"
  tables=$(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name" | tr '\n' ' ')
  [[ $tables == "files organization_action_files organization_actions scan_roots " ]] || fail "tables: $tables"

  # The page has painted once the window holds more than its background colour.
  colours=0
  for _ in $(seq 1 60); do
    import -window "$wid" "$work/shot.png" 2>/dev/null || true
    colours=$(identify -format '%k' "$work/shot.png" 2>/dev/null || echo 0)
    ((colours > 8)) && break
    sleep 0.5
  done
  ((colours > 8)) || fail "the window looks blank ($colours colours)"

  # The window shows the page: its header question and the metric tiles, read back by OCR.
  wanted=("What file are you trying to find?" "Folders" "Indexed files" "Total size" "Last scan")
  for _ in $(seq 1 20); do
    import -window "$wid" "$work/shot.png" 2>/dev/null || true
    convert "$work/shot.png" -resize 200% -colorspace Gray "$work/large.png" 2>/dev/null || true
    text=$(tesseract "$work/large.png" - 2>/dev/null || true)
    missing=()
    for w in "${wanted[@]}"; do grep -qF "$w" <<<"$text" || missing+=("$w"); done
    ((${#missing[@]} == 0)) && break
    sleep 0.5
  done
  ((${#missing[@]} == 0)) || fail "the window does not show: ${missing[*]}; it reads: $text"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  [[ ! -s "$work/err" ]] || fail "veltrin wrote to standard error: $(cat "$work/err")"
  ;;
organize-tab)
  [[ -n ${DISPLAY:-} ]] || exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
  XDG_DATA_HOME="$work/data" "$veltrin" >"$work/out" 2>"$work/err" &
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

  # The page is told apart by its primary colour: the active tab is a block of it at the top
  # right, and only the Find files view has a primary button (Find best matches) below the header.
  primary='#1F6F68'
  shot() { import -window "$wid" "$work/shot.png" 2>/dev/null; }
  only_primary() { convert "$work/shot.png" -crop "$1" +repage -fill black +opaque "$primary" -fill white -opaque "$primary" "${@:2}"; }
  active_tab() { only_primary 640x110+600+0 -format '%@' info: 2>/dev/null; }  # W x H + X + Y, crop-relative
  primary_below_header() { only_primary 1240x600+0+220 -format '%[fx:round(mean*w*h)]' info: 2>/dev/null; }

  find_tab=""
  for _ in $(seq 1 60); do
    shot || true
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
    shot || true
    organize_tab=$(active_tab || true)
    [[ $organize_tab =~ ^[0-9]+x[0-9]+\+([0-9]+)\+ ]] && ((BASH_REMATCH[1] >= tab_x + tab_w)) && break
    sleep 0.25
  done
  [[ $organize_tab =~ ^[0-9]+x[0-9]+\+([0-9]+)\+ ]] && ((BASH_REMATCH[1] >= tab_x + tab_w)) || \
    fail "the Organize tab did not become active: $find_tab, then $organize_tab"
  (($(primary_below_header) < 200)) || fail "the view below the header still holds a primary button"

  # The Organize view's panels, read back by OCR.
  wanted=("Organization suggestions" "Generate suggestions" "No scan warnings." "Change log")
  for _ in $(seq 1 20); do
    shot || true
    convert "$work/shot.png" -resize 200% -colorspace Gray "$work/large.png" 2>/dev/null || true
    text=$(tesseract "$work/large.png" - 2>/dev/null || true)
    missing=()
    for w in "${wanted[@]}"; do grep -qF "$w" <<<"$text" || missing+=("$w"); done
    ((${#missing[@]} == 0)) && break
    sleep 0.5
  done
  ((${#missing[@]} == 0)) || fail "the Organize view does not show: ${missing[*]}; it reads: $text"
  kill -0 $pid || fail "veltrin ended: $(cat "$work/err")"
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "ok: $case_name"
