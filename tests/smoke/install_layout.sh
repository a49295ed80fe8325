#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what lands there.
# Usage: install_layout.sh <build dir> <scratch prefix> <service host>
set -euo pipefail
build=$1 prefix=$2 host=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmarin bin/velmarin-decoder bin/velmarin-read; do
  [[ -x $prefix/$f ]] || fail "$f is not installed as a program"
done
desktop=$prefix/share/applications/velmarin.desktop
[[ -f $desktop ]] || fail "no desktop entry"
desktop-file-validate "$desktop"
[[ -s $prefix/share/icons/hicolor/scalable/apps/velmarin.svg ]] || fail "no icon"
"$prefix/bin/velmarin-decoder" --version >/dev/null
"$prefix/bin/velmarin-read" --version >/dev/null

units=$prefix/lib/systemd/system
grep -qx "ListenStream=$host" "$units/velmarin-decoder.socket" ||
  fail "the socket does not listen on the window's service address $host"
grep -qx "ExecStart=$prefix/bin/velmarin-decoder --idle-exit 600" "$units/velmarin-decoder.service" ||
  fail "the service does not start the installed program"

# systemd's own check, where it can run here: it needs systemd-analyze, and a manager it
# can start in test mode, tried first on a unit known to be good.
if ! command -v systemd-analyze >/dev/null; then
  echo "install layout ok; units not verified: no systemd-analyze"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '[Service]\nExecStart=/bin/true\n' >"$probe/velmarin-probe.service"
if ! systemd-analyze verify "$probe/velmarin-probe.service" >/dev/null 2>&1; then
  echo "install layout ok; units not verified: systemd-analyze cannot run here"
  exit 0
fi
# It reports unknown settings and missing programs without failing: any remark fails here.
remarks=$(cd "$units" && systemd-analyze verify velmarin-decoder.socket velmarin-decoder.service 2>&1) ||
  fail "systemd-analyze verify: $remarks"
[[ -z $remarks ]] || fail "systemd-analyze verify: $remarks"
echo "install layout ok; units verified"
