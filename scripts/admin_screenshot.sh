#!/usr/bin/env bash
# admin_screenshot.sh <build-dir> <out-folder>: draws VeltoAdmin's windows
# (every page on each of its tabs, every dialog and wizard step; the walk
# is admin/ui/window_tour.h) under Xvfb into PNG files, each at the size
# the program itself gives it, for looking at. Needs Xvfb.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"
work=$(mktemp -d /tmp/velto-admin-shot-XXXXXX)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((300 + RANDOM % 200))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp & xvfb=$!
export DISPLAY=$display QT_QPA_PLATFORM=xcb VELTO_RUNTIME_DIR="$work/run" XDG_RUNTIME_DIR="$work/xdg"
mkdir -p -m 700 "$work/run" "$work/xdg"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$build/bin/admin_ui_capture" "$out"
rm -f "$out/VeltoAdmin.ini"
echo "captured into $out"
