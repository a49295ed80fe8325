# Sourced by clean_root.sh's parts: an X server with a window manager, and the window's
# recognition of a pasted picture read back from its result area. Each caller has its own
# process namespace, so what these start in the background ends with it; pids lists them for
# the caller's trap.
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
# Wait up to $1 tenths of a second for the command that follows.
wait_for() {
  local tenths=$1; shift
  for ((n = 0; n < tenths; n++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
stop_started() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# start_desktop <work dir>: Xvfb and openbox; exports DISPLAY.
start_desktop() {
  local work=$1
  rm -f "$work/display"  # else the last run's number may be read before Xvfb writes its own
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 100 wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"
}

# new_window <known ids...>: sets window to a visible Velmarin window not among those.
window=
new_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Velmarin1' 2>/dev/null); do
    [[ " $* " == *" $id "* ]] && continue
    window=$id
    return 0
  done
  return 1
}

memo_text() {
  xdotool mousemove --window "$window" 150 170 click 1 key ctrl+a key ctrl+c
  sleep 0.2
  xclip -selection clipboard -o 2>/dev/null | tr -d '\0'
}

# paste_picture <png>: the picture on the clipboard, pasted into window.
paste_picture() {
  xclip -quiet -selection clipboard -t image/png -i "$1" 2>/dev/null &
  pids+=($!)
  wait_for 50 bash -c 'xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -q image/png' ||
    fail "xclip did not take the clipboard"
  xdotool windowactivate --sync "$window" key ctrl+v
}

# shows <text>: whether window's result area shows that text alone.
shows() { [[ $(memo_text) == "$1" ]]; }
