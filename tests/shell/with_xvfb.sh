#!/usr/bin/env bash
# Runs COMMAND on a display of its own: with_xvfb.sh WxHxD COMMAND [ARGS...]. Xvfb picks a
# free display itself and reports it (-displayfd), so two tests started together, or another
# X server already running, can never be handed the same one (xvfb-run -a goes by lock files).
set -euo pipefail
screen=$1
shift
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
display=
read -r display <"$fifo" || true
[[ -n $display ]] || { echo "with_xvfb.sh: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$display" "$@"
