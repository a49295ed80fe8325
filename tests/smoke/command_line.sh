#!/usr/bin/env bash
# --help and --version answer and end without a display.
# Usage: command_line.sh <velmarin> <version>
set -euo pipefail
program=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$program" "$@"; }

out=$(run --help) || fail "--help exited with status $?"
grep -q '^用法：velmarin' <<<"$out" || fail "--help printed: $out"
grep -q -- '--version' <<<"$out" || fail "--help does not name --version: $out"
out=$(run --version) || fail "--version exited with status $?"
[[ $out == "velmarin $version" ]] || fail "--version printed: $out"
echo "command line ok"
