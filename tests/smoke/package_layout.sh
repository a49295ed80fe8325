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
for f in ./usr/bin/velmarin ./usr/bin/velmarin-decoder ./usr/bin/velmarin-read ./usr/share/applications/velmarin.desktop \
         ./usr/share/icons/hicolor/scalable/apps/velmarin.svg \
         ./usr/lib/systemd/system/velmarin-decoder.socket \
         ./usr/lib/systemd/system/velmarin-decoder.service ./usr/share/doc/velmarin/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package"
done
if grep -v -e '^\./usr/bin/' -e '^\./usr/lib/systemd/system/' -e '^\./usr/share/' <<<"$contents" |
  grep -vqx -e './' -e './usr/' -e './usr/lib/' -e './usr/lib/systemd/'; then
  fail "files outside the expected folders: $(grep -v '^\./usr/' <<<"$contents")"
fi
perms=$(dpkg-deb --contents "$deb" | awk '$NF == "./usr/bin/velmarin-decoder" {print $1}')
[[ $perms == -rwxr-xr-x ]] || fail "velmarin-decoder is $perms"

# Where the package puts things, the units must point.
unpacked=$out/unpacked
dpkg-deb -x "$deb" "$unpacked"
grep -qx 'ExecStart=/usr/bin/velmarin-decoder --idle-exit 600' \
  "$unpacked/usr/lib/systemd/system/velmarin-decoder.service" || fail "ExecStart is not /usr/bin"

# The libraries the programs link, found by dpkg-shlibdeps, and the plugins they load.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libzxing libseccomp2 \
         qt6-image-formats-plugins; do
  grep -q "\b$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done
for p in 'fonts-wqy-microhei | fonts-noto-cjk' qt6-translations-l10n; do
  grep -qF "$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done

# A real maintainer's address, and a copyright file in Debian's machine-readable form.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ && $maintainer != *.example* ]] ||
  fail "Maintainer is '$maintainer'"
copyright=$unpacked/usr/share/doc/velmarin/copyright
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable form"
grep -q '^Files: \*$' "$copyright" && grep -q '^License: ' "$copyright" ||
  fail "the copyright file names no licence for its files"
! grep -qE '@[A-Z_]+@' "$copyright" || fail "the copyright file keeps a placeholder: $(grep -E '@[A-Z_]+@' "$copyright")"
# Read as Debian's tools read it: every licence a Files paragraph names has its text there.
/usr/bin/python3 -c 'import debian.copyright' 2>/dev/null ||
  fail "Debian's python3-debian is missing (scripts/setup installs it)"
/usr/bin/python3 - "$copyright" <<'PARSE' || fail "the copyright file is not valid DEP-5"
import sys
from debian import copyright as dep5
with open(sys.argv[1], encoding="utf-8") as f:
    c = dep5.Copyright(f, strict=True)
texts = {p.license.synopsis for p in c.all_license_paragraphs()}
for files in c.all_files_paragraphs():
    name = files.license.synopsis
    if not name or (not files.license.text.strip() and name not in texts):
        sys.exit(f"{' '.join(files.files)}: licence {name!r} without its text")
PARSE

# The socket enabled and started by deb-systemd-helper and deb-systemd-invoke, which enable on
# the first install only, stopped and masked on removal. The clean-root test runs them.
control=$out/control
dpkg-deb -e "$deb" "$control"
grep -q 'deb-systemd-helper .*enable velmarin-decoder.socket' "$control/postinst" || fail "postinst does not enable the socket"
grep -q 'deb-systemd-helper .*mask velmarin-decoder.socket' "$control/postrm" || fail "postrm does not mask the socket"
grep -q 'deb-systemd-invoke stop velmarin-decoder.socket' "$control/prerm" || fail "prerm does not stop the socket"
for script in postinst prerm postrm; do
  [[ -x $control/$script ]] || fail "$script is not executable"
  sh -n "$control/$script"
done
# One socket for every user: no user unit may hold the window's address in a session.
! grep -q '/systemd/user/' <<<"$contents" || fail "the package ships a user unit"
grep -qx 'DynamicUser=yes' "$unpacked/usr/lib/systemd/system/velmarin-decoder.service" ||
  fail "the service does not run as a user of its own"
echo "package layout ok: $(basename "$deb")"
