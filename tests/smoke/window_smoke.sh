#!/usr/bin/env bash
# Starts the real program on a real X server with a window manager, checks the window,
# follows the update link to a stand-in xdg-open, and closes the window the way a user would.
# Usage: window_smoke.sh <velmarin> <screenshot.png> <expected update address>
set -euo pipefail
program=$1 screenshot=$2 expected_update=$3
title='Velmarin1.0.20180105'

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Wait up to $1 tenths of a second for the command that follows.
wait_for() {
  local tenths=$1; shift
  for ((n = 0; n < tenths; n++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 100 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"

# A stand-in for the desktop's URL opener that records what it was asked to open.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<STANDIN
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STANDIN
chmod +x "$work/bin/xdg-open"

PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

ended() { [[ $(ps -o stat= -p "$program_pid" 2>/dev/null) == Z* || ! -e /proc/$program_pid ]]; }

window=
find_window() {
  ended && fail "the program ended before its window showed; output: $(cat "$work/program.log")"
  window=$(xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | head -n1)
  [[ -n $window ]]
}
wait_for 300 find_window || fail "no visible window titled $title; program output: $(cat "$work/program.log")"

read -r width height < <(xwininfo -id "$window" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
[[ "${width}x${height}" == 402x307 ]] || fail "client area is ${width}x${height}, expected 402x307"

sleep 0.5  # let the first paint land before the screenshot
import -window "$window" "$screenshot" || fail "screenshot failed"
echo "screenshot: $screenshot"

# The update button sits at 213,255 with size 75x25 in the client area.
xdotool mousemove --window "$window" 250 267 click 1
wait_for 100 test -s "$work/opened" || fail "the update button opened nothing"
opened=$(head -n1 "$work/opened")
[[ $opened == "$expected_update" ]] || fail "the update button opened '$opened', expected '$expected_update'"

wmctrl -i -c "$window"
wait_for 100 ended || fail "the program did not end after its window was closed"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "the program exited with status $status; output: $(cat "$work/program.log")"
echo "window smoke test passed"
