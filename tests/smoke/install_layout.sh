#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what lands there.
# Usage: install_layout.sh <build dir> <scratch prefix>
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmarin bin/velmarin-decoder; do
  [[ -x $prefix/$f ]] || { echo "FAIL: $f is not installed as a program" >&2; exit 1; }
done
desktop=$prefix/share/applications/velmarin.desktop
[[ -f $desktop ]] || { echo "FAIL: no desktop entry" >&2; exit 1; }
desktop-file-validate "$desktop"
[[ -s $prefix/share/icons/hicolor/scalable/apps/velmarin.svg ]] || { echo "FAIL: no icon" >&2; exit 1; }
"$prefix/bin/velmarin-decoder" --version >/dev/null
echo "install layout ok"
