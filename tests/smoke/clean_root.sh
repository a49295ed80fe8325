#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root (debootstrap, minbase) the way a user
# would, with apt-get install --no-install-recommends, and checks there: a font with Chinese
# glyphs and Qt's Chinese texts are installed, the decoder decodes a QR picture, and the window
# recognizes a picture with no service started by hand. Exits 77 (skipped) where debootstrap
# cannot run: not root, no debootstrap or chroot, no way to the archive.
# Usage: clean_root.sh <build dir> <work dir>
set -euo pipefail
shopt -s extglob
build=$1 work=$(realpath -m "$2")
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || skip "needs root for debootstrap and chroot"
for tool in debootstrap chroot unshare nsenter systemd-nspawn mount ss Xvfb xdotool xclip openbox \
  wmctrl qrencode curl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
unshare --net --mount true 2>/dev/null || skip "no network and mount namespace of its own can be made here"

# The archive this machine's apt takes bookworm from.
mirror=$(
  {
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      awk '$3 == "bookworm" {print $2}'
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      awk 'BEGIN {RS = ""} /Suites:[^\n]*bookworm( |\n|$)/ && /Components:[^\n]*main/ {
             if (match($0, /URIs: *[^ \n]+/)) print substr($0, RSTART + 5, RLENGTH - 5) }' "$f" |
        tr -d ' '
    done
  } | grep -v -e security -e '^$' | head -n1
)
[[ -n $mirror ]] || skip "no bookworm archive in this machine's apt sources"
curl -sf -o /dev/null --max-time 20 "$mirror/dists/bookworm/Release" ||
  skip "the archive $mirror cannot be reached"

mkdir -p "$work"
base=$work/base            # debootstrap's root, kept between runs
root=$work/root            # a fresh copy of it for each run
archives=$work/archives    # downloaded packages, kept between runs
mkdir -p "$archives/partial"

mounted=()
# Whatever still runs in the root or below it: what the window started detached, and what a
# killed run left behind.
in_root_processes() {
  local proc where
  for proc in /proc/[0-9]*; do
    for where in root cwd; do
      if [[ $(readlink "$proc/$where" 2>/dev/null) == "$root"?(/*) ]]; then
        echo "${proc#/proc/}"
        break
      fi
    done
  done
}
stop_in_root() {
  local left
  for signal in TERM KILL; do
    left=$(in_root_processes)
    [[ -n $left ]] || return 0
    kill -"$signal" $left 2>/dev/null || true
    for _ in {1..50}; do [[ -z $(in_root_processes) ]] && return 0; sleep 0.1; done
  done
  echo "clean root: still running in $root: $(in_root_processes)" >&2
}
# The parts in namespaces of their own: unshare passes no TERM on, but when it is killed its
# child is, and with it every process of the part's process namespace.
parts=()
cleanup() {
  for part in "${parts[@]}"; do kill -KILL "$part" 2>/dev/null || true; done
  stop_in_root
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mount_in() {  # mount_in <target> <mount arguments...>
  local target=$1; shift
  mount "$@" "$target"
  mounted+=("$target")
}

if [[ ! -f $base/.complete ]]; then
  rm -rf "$base"
  echo "clean root: debootstrap bookworm (minbase) from $mirror"
  if ! debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1; then
    if grep -qiE 'cannot create|operation not permitted|mknod|mount' "$work/debootstrap.log"; then
      tail -n 5 "$work/debootstrap.log"
      rm -rf "$base"
      skip "debootstrap cannot make a root here"
    fi
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap failed (log: $work/debootstrap.log)"
  fi
  touch "$base/.complete"
fi

echo "clean root: the package"
rm -rf "$work/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { tail -n 20 "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work/package"/velmarin_*.deb)
((${#debs[@]} == 1)) || fail "expected one package, found ${#debs[@]}"

# A run that was killed may have left its processes and mounts: never remove what lies below
# them.
stop_in_root
while read -r stale; do
  umount -R "$stale" 2>/dev/null || umount -R -l "$stale" 2>/dev/null || true
done < <(findmnt -rn -o TARGET | grep -F "$root/" | sort -r)
findmnt -rn -o TARGET | grep -qF "$root/" && fail "mounts below $root remain"
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
cp "${debs[0]}" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_in "$root/proc" -t proc proc
mount_in "$root/dev" --rbind /dev
mount --make-rslave "$root/dev"
mount_in "$root/var/cache/apt/archives" --bind "$archives"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 "$@"; }

echo "clean root: apt-get install --no-install-recommends ./$(basename "${debs[0]}")"
if ! in_root sh -c 'apt-get update -qq && cd /tmp && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends ./velmarin_*.deb' >"$work/apt.log" 2>&1; then
  tail -n 30 "$work/apt.log" >&2
  fail "the package does not install (log: $work/apt.log)"
fi

# Chinese renders: a font with its glyphs is there. The dialogs are Chinese: Qt's texts are.
fonts=$(in_root sh -c 'ls /usr/share/fonts/truetype/wqy/*.ttc /usr/share/fonts/opentype/noto/*CJK* 2>/dev/null' || true)
[[ -n $fonts ]] || fail "no font with Chinese glyphs is installed"
[[ -s $root/usr/share/qt6/translations/qtbase_zh_CN.qm ]] || fail "Qt's Chinese texts are not installed"
[[ -x $root/usr/bin/velmarin && -x $root/usr/bin/velmarin-decoder ]] || fail "the programs are missing"

code_text='Velmarin 干净的系统 12'
desktop=$(dirname "$(realpath "$0")")/clean_root_desktop.sh
qrencode -s 6 -o "$root/tmp/code.png" "$code_text"

# The rest in a network of its own: the window's built-in service address is surely free, and
# nothing of this machine answers there. A socket folder of its own keeps its X server's socket
# apart from other X servers starting at the same time; /tmp itself stays, as the build tree
# may lie below it.
# A process namespace of its own too: when its first process, this shell, ends, the kernel ends
# every other process in it, and --kill-child ends this shell when the test is killed.
# in_part <unshare options...> <<'SCRIPT': runs the script in those namespaces, and is killed
# with the test.
in_part() {
  # In the background, which would read /dev/null but for the script given on purpose.
  unshare "$@" --pid --fork --kill-child --mount-proc bash ${VELMARIN_TRACE:+-x} -s \
    "$root" "$work" "$desktop" "$code_text" <&0 &
  parts+=($!)
  wait "${parts[-1]}"
}
in_part --net --mount <<'INSIDE'
set -euo pipefail
root=$1 work=$2 code_text=$4
source "$3"
trap stop_started EXIT
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
ip link set lo up
# In the background as the program itself, so that its id in pids is the program's.
spawn_in_root() { (exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_CACHE_HOME=/root/.cache "$@") & pids+=($!); }

# The decoder alone decodes the picture.
spawn_in_root velmarin-decoder --listen 127.0.0.1:0 --threads 1 >"$work/decoder.out" 2>"$work/decoder.log"
wait_for 300 grep -q '^listening on ' "$work/decoder.out" ||
  fail "the decoder did not start: $(cat "$work/decoder.log")"
address=$(sed -n 's/^listening on //p' "$work/decoder.out" | head -n1)
reply=$(curl -s --max-time 60 -F "upload=@$root/tmp/code.png;type=image/png" \
  "http://$address/qrcode/deqrByImages.shtml")
grep -qF "\"text\":\"$code_text\"" <<<"$reply" || fail "the decoder's reply: $reply"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()

# The window on an X server, a picture pasted: it starts its own service and shows the text.
start_desktop "$work"
spawn_in_root DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb velmarin >"$work/window.log" 2>&1
wait_for 300 new_window || fail "no window; its output: $(cat "$work/window.log")"
paste_picture "$root/tmp/code.png"
wait_for 300 shows "$code_text" ||
  fail "the window shows '$(memo_text)'; its output: $(cat "$work/window.log"); the service's: $(cat "$root/root/.cache/Drevaline/velmarin-decoder.log" 2>/dev/null)"
grep -q '^listening on 127.0.0.1:8080' "$root/root/.cache/Drevaline/velmarin-decoder.log" ||
  fail "the window's own service did not log where it listens"
# The service the window started, found by the address it holds, is ours to end.
service_pid=$(ss -Hltnp 'sport = :8080' | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n1)
[[ -n $service_pid ]] || fail "nothing listens on the window's service address"
kill "$service_pid"
INSIDE

# The same root as a machine with systemd: the package enabled the system's socket, though
# systemd came after it; an upgrade keeps it disabled where the administrator disabled it.
echo "clean root: systemd, and the socket across an upgrade"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  systemd dbus' >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; fail "systemd does not install"; }
wants=$root/etc/systemd/system/sockets.target.wants/velmarin-decoder.socket
[[ -L $wants ]] || fail "the package did not enable its socket"
reinstall() {
  in_root sh -c 'cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall \
    ./velmarin_*.deb' >>"$work/apt.log" 2>&1 || fail "the package does not install again"
}
in_root systemctl disable velmarin-decoder.socket >/dev/null 2>&1
reinstall
[[ ! -e $wants ]] || fail "an upgrade enabled the socket the administrator had disabled"
in_root systemctl enable velmarin-decoder.socket >/dev/null 2>&1
reinstall
[[ -L $wants ]] || fail "an upgrade disabled the socket"
for user in alice bob; do in_root useradd --create-home "$user"; done
# systemd-nspawn mounts the root's own /proc and /dev.
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" || umount -R -l "${mounted[i]}"; done
mounted=()

# Booted, two users' windows at once use the one service, which runs as neither of them.
echo "clean root: booted with systemd, alice's and bob's windows at once"
for user in alice bob; do qrencode -s 6 -o "$work/$user.png" "Velmarin $user 的图片"; done
in_part --mount <<'BOOTED'
set -euo pipefail
root=$1 work=$2
source "$3"
trap stop_started EXIT
# The X server's socket in a folder the machine sees as its /tmp/.X11-unix.
rm -rf "$work/x11"
mkdir -m 1777 "$work/x11"
mkdir -p /tmp/.X11-unix
mount --bind "$work/x11" /tmp/.X11-unix
systemd-nspawn --quiet --directory="$root" --register=no --keep-unit --private-network \
  --bind="$work/x11:/tmp/.X11-unix" --boot >"$work/boot.log" 2>&1 </dev/null &
pids+=($!)
nspawn=$!
# The machine's first process, systemd: nspawn's child.
leader=
find_leader() {
  leader=$(cat "/proc/$nspawn/task/$nspawn/children" 2>/dev/null | awk '{print $1}')
  [[ -n $leader && $(cat "/proc/$leader/comm" 2>/dev/null) == systemd ]]
}
wait_for 300 find_leader || fail "systemd did not start in the root: $(tail -n 20 "$work/boot.log")"
in_machine() { nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ -- \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 "$@"; }
# Until its manager answers, then until it has booted.
state=
machine_up() {
  state=$(timeout 120 nsenter --target "$leader" --mount --pid --root -- \
    systemctl is-system-running --wait 2>&1) || true
  [[ $state == running || $state == degraded ]]
}
wait_for 600 machine_up || fail "the machine did not come up ($state): $(tail -n 20 "$work/boot.log")"
[[ $(in_machine systemctl is-active velmarin-decoder.socket) == active ]] ||
  fail "the socket is not listening: $(in_machine systemctl status velmarin-decoder.socket 2>&1)"
# Only now: the machine empties its /tmp/.X11-unix as it boots.
start_desktop "$work"

windows=()
for user in alice bob; do
  (exec nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ -- \
    runuser -u "$user" -- /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    HOME="/home/$user" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb velmarin) >"$work/window-$user.log" 2>&1 &
  pids+=($!)
  wait_for 300 new_window "${windows[@]}" ||
    fail "no window for $user; its output: $(cat "$work/window-$user.log")"
  windows+=("$window")
done
users=(alice bob)
for i in 0 1; do
  user=${users[i]}
  window=${windows[i]}
  paste_picture "$work/$user.png"
  wait_for 300 shows "Velmarin $user 的图片" ||
    fail "$user's window shows '$(memo_text)'; its output: $(cat "$work/window-$user.log"); the service's: $(in_machine journalctl -u velmarin-decoder.service -n 20 --no-pager 2>&1)"
  [[ ! -e $root/home/$user/.cache/Drevaline/velmarin-decoder.log ]] ||
    fail "$user's window started a service of its own"
done
# The service systemd started, as a user made for it: neither root nor either user.
service_pid=$(in_machine systemctl show --property=MainPID --value velmarin-decoder.service)
[[ -n $service_pid && $service_pid != 0 ]] || fail "no decoding service runs in the machine"
service_uid=$(in_machine awk '/^Uid:/ {print $2}' "/proc/$service_pid/status")
for user in root alice bob; do
  [[ $service_uid != "$(in_machine id -u "$user")" ]] || fail "the decoding service runs as $user"
done
echo "clean root: both windows recognized; the service runs as uid $service_uid"
BOOTED
echo "clean root ok: installed, Chinese font and texts, decoder and window work; with systemd, one socket serves two users at once and an upgrade keeps it as the administrator set it"
