#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks its files and dependencies.
# Usage: package_layout.sh <build dir> <scratch dir>
set -euo pipefail
build=$1 out=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$out"/*.deb)
((${#debs[@]} == 1)) || fail "expected one package, found ${#debs[@]}"
deb=${debs[0]}

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/velmarin ./usr/bin/velmarin-decoder ./usr/share/applications/velmarin.desktop \
         ./usr/share/icons/hicolor/scalable/apps/velmarin.svg \
         ./usr/lib/systemd/user/velmarin-decoder.socket \
         ./usr/lib/systemd/user/velmarin-decoder.service; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package"
done
if grep -v -e '^\./usr/bin/' -e '^\./usr/lib/systemd/user/' -e '^\./usr/share/' <<<"$contents" |
  grep -vqx -e './' -e './usr/' -e './usr/lib/' -e './usr/lib/systemd/'; then
  fail "files outside the expected folders: $(grep -v '^\./usr/' <<<"$contents")"
fi
perms=$(dpkg-deb --contents "$deb" | awk '$NF == "./usr/bin/velmarin-decoder" {print $1}')
[[ $perms == -rwxr-xr-x ]] || fail "velmarin-decoder is $perms"

# Where the package puts things, the units must point.
unpacked=$out/unpacked
dpkg-deb -x "$deb" "$unpacked"
grep -qx 'ExecStart=/usr/bin/velmarin-decoder --idle-exit 600' \
  "$unpacked/usr/lib/systemd/user/velmarin-decoder.service" || fail "ExecStart is not /usr/bin"

# The libraries the programs link, found by dpkg-shlibdeps, and the plugins they load.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libzxing libseccomp2 \
         qt6-image-formats-plugins; do
  grep -q "\b$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done
echo "package layout ok: $(basename "$deb")"
