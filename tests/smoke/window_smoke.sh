#!/usr/bin/env bash
# Starts the real program on a real X server with a window manager and the real decoding service,
# checks the window, follows the update link to a stand-in xdg-open, opens the picture dialog,
# recognizes a QR picture pasted from the clipboard, one marked on the screen and one dropped from
# a stand-in file manager, and closes the window the way a user would.
# Usage: window_smoke.sh <velmarin> <screenshot.png> <expected update address> <velmarin-decoder>
#                        <host:port the program uploads to> <velmarin_drag_source>
set -euo pipefail
program=$1 screenshot=$2 expected_update=$3 decoder=$4 service=$5 drag_source=$6
title='Velmarin1.0.20180105'

# The program's service address is fixed when it is built. A network namespace of our own gives
# a loopback on which that port is surely free, whatever runs on the machine.
if [[ -z ${VELMARIN_SMOKE_OWN_NETWORK:-} ]] && unshare --net true 2>/dev/null; then
  exec env VELMARIN_SMOKE_OWN_NETWORK=1 unshare --net "$0" "$@"
fi
if [[ -n ${VELMARIN_SMOKE_OWN_NETWORK:-} ]]; then
  ip link set lo up
elif curl -s -o /dev/null --max-time 2 "http://$service/" 2>/dev/null || [[ $? -ne 7 ]]; then
  echo "FAIL: no network namespace of our own, and $service is taken" >&2
  exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Leaves a copy of the X server's screen beside the screenshot, for a failure to be looked at.
fail_on_screen() {
  import -window root "${screenshot%.png}-failure.png" 2>/dev/null || true
  fail "$@"
}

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
# Every program started from here on shows on that server, whatever platform the caller names:
# ctest runs often set offscreen, and a Qt program would prefer that to DISPLAY.
export QT_QPA_PLATFORM=xcb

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

# The real decoding service on the address the program was built for.
"$decoder" --listen "$service" --threads 1 >"$work/decoder.out" 2>"$work/decoder.log" &
pids+=($!)
wait_for 200 grep -q '^listening on ' "$work/decoder.out" ||
  fail "the decoding service did not start: $(cat "$work/decoder.log")"

# Three QR pictures: one for the clipboard, one shown on the screen to be marked, one to drop.
pasted_text='Velmarin 粘贴 42'
marked_text='Velmarin 截图 43'
dropped_text='Velmarin 拖放 44'
qrencode -s 6 -o "$work/pasted.png" "$pasted_text"
qrencode -s 6 -o "$work/marked.png" "$marked_text"
qrencode -s 6 -o "$work/dropped.png" "$dropped_text"

# The cache folder of pictures made from image data, away from the real user's.
export XDG_CACHE_HOME=$work/cache

PATH="$work/bin:$PATH" "$program" >"$work/program.log" 2>&1 &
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

# A window's client area on the screen: x y width height.
place() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}'
}
read -r _ _ width height < <(place "$window")
[[ "${width}x${height}" == 402x307 ]] || fail "client area is ${width}x${height}, expected 402x307"

sleep 0.5  # let the first paint land before the screenshot
import -window "$window" "$screenshot" || fail "screenshot failed"
echo "screenshot: $screenshot"

# The update button sits at 213,255 with size 75x25 in the client area.
xdotool mousemove --window "$window" 250 267 click 1
wait_for 100 test -s "$work/opened" || fail "the update button opened nothing"
opened=$(head -n1 "$work/opened")
[[ $opened == "$expected_update" ]] || fail "the update button opened '$opened', expected '$expected_update'"

# The picture dialog, in Chinese: Qt's title "Open" reads 打开. 选图 sits at 223,28 (75x25) in
# the first group box, below the page control's tab row.
xdotool mousemove --window "$window" 260 66 click 1
dialog=
find_dialog() { dialog=$(xdotool search --onlyvisible --name '^打开$' 2>/dev/null | head -n1); [[ -n $dialog ]]; }
wait_for 100 find_dialog || fail_on_screen "no picture dialog titled 打开 after a click on 选图"
xdotool windowactivate --sync "$dialog" key Escape
wait_for 100 bash -c "! xdotool search --onlyvisible --name '^打开\$' >/dev/null 2>&1" ||
  fail_on_screen "the picture dialog did not close on Esc"

# Memo1's text, through the clipboard: a click into it, select all, copy.
memo_text() {
  xdotool mousemove --window "$window" 150 170 click 1 key ctrl+a key ctrl+c
  sleep 0.2
  xclip -selection clipboard -o 2>/dev/null | tr -d '\0'
}
memo_shows() { [[ $(memo_text) == "$1" ]]; }

# Ctrl+V with a QR picture on the clipboard.
xclip -quiet -selection clipboard -t image/png -i "$work/pasted.png" 2>/dev/null &
pids+=($!)
wait_for 50 bash -c 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png' ||
  fail "xclip did not take the clipboard"
xdotool windowactivate --sync "$window" key ctrl+v
wait_for 100 memo_shows "$pasted_text" ||
  fail_on_screen "Memo1 shows '$(memo_text)' after the paste, expected '$pasted_text'; output: $(cat "$work/program.log")"

# Ctrl+Alt+A, then a drag around a QR picture shown elsewhere on the screen.
display -geometry +900+60 -title marked-code "$work/marked.png" &
pids+=($!)
shown=
find_shown() { shown=$(xdotool search --onlyvisible --name '^marked-code$' 2>/dev/null | head -n1); [[ -n $shown ]]; }
wait_for 100 find_shown || fail "ImageMagick did not show the QR picture"
read -r qx qy qw qh < <(place "$shown")
xdotool windowactivate --sync "$window" key ctrl+alt+a
selector_shown() { xdotool search --onlyvisible --name '^截图识别$' >/dev/null 2>&1; }
wait_for 100 selector_shown || fail_on_screen "no region selector after Ctrl+Alt+A"
xdotool mousemove $((qx - 8)) $((qy - 8)) mousedown 1 mousemove $((qx + qw / 2)) $((qy + qh / 2)) \
  mousemove $((qx + qw + 8)) $((qy + qh + 8)) mouseup 1
wait_for 100 bash -c "xdotool search --onlyvisible --name '^${title//./\\.}\$' >/dev/null 2>&1" ||
  fail_on_screen "the window did not come back after the region was marked"
wait_for 100 memo_shows "$marked_text" ||
  fail_on_screen "Memo1 shows '$(memo_text)' after the capture, expected '$marked_text'; output: $(cat "$work/program.log")"
[[ $(find "$XDG_CACHE_HOME" -name '*.png' | wc -l) -eq 2 ]] ||
  fail "expected the pasted and the marked picture in the cache folder: $(find "$XDG_CACHE_HOME")"

# A drag from a stand-in file manager, which offers a move; the window takes it as a copy.
"$drag_source" "$work/dropped.png" 60 60 >"$work/drag.out" 2>"$work/drag.log" &
pids+=($!)
source_window=
find_source() { source_window=$(xdotool search --onlyvisible --name '^drag-source$' 2>/dev/null | head -n1); [[ -n $source_window ]]; }
wait_for 100 find_source || fail "the drag source did not show: $(cat "$work/drag.log")"
read -r sx sy _ _ < <(place "$source_window")
read -r wx wy _ _ < <(place "$window")
xdotool mousemove $((sx + 60)) $((sy + 40)) mousedown 1
# In steps, so that the drag follows and the window sees it enter.
for step in $(seq 1 10); do
  xdotool mousemove $((sx + 60 + (wx + 150 - sx - 60) * step / 10)) $((sy + 40 + (wy + 170 - sy - 40) * step / 10))
  sleep 0.05
done
xdotool mouseup 1
wait_for 100 test -s "$work/drag.out" || fail_on_screen "the drag did not end"
[[ $(cat "$work/drag.out") == copy ]] || fail_on_screen "the drop ended as '$(cat "$work/drag.out")', expected copy"
[[ -f $work/dropped.png ]] || fail "the dropped picture is gone"
wait_for 100 memo_shows "$dropped_text" ||
  fail_on_screen "Memo1 shows '$(memo_text)' after the drop, expected '$dropped_text'; output: $(cat "$work/program.log")"

wmctrl -i -c "$window"
wait_for 100 ended || fail "the program did not end after its window was closed"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "the program exited with status $status; output: $(cat "$work/program.log")"
echo "window smoke test passed"
