#!/usr/bin/env bash
# tray_screenshot.sh <build-dir> <out-folder>: shows VeltoTray in a tray
# host under Xvfb beside a private server on a free loopback port, and
# captures the screen: the icon with its tooltip (tray-tooltip.png), its
# menu (tray-menu.png), the stopped server's icon (tray-stopped.png), and a
# start the server refuses (a drive table file it cannot read): the message
# (tray-refused-message.png) and the tooltip (tray-refused.png).
# Needs Xvfb, trayer, xdotool and ImageMagick's import.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"
work=$(mktemp -d /tmp/velto-shot-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/run" "$work/config"
cp "$build/bin/VeltoDaemon" "$build/bin/VeltoTray" "$work/bin/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
setup=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%s\n[DOMAINS]\nDomain1=127.0.0.1||%s|Shot|1|0|0\n' \
  "$setup" "$port" > "$work/bin/VeltoDaemon.ini"
export VELTO_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" VELTO_UNIT_DIR="$work"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 480x240x24 -nolisten tcp & pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#3a6ea5' 2>/dev/null || true
trayer --edge top --align right --widthtype request --height 28 --transparent false \
  --tint 0xe0e0e0 --SetDockType true & pids+=($!)
sleep 1
"$work/bin/VeltoDaemon" & pids+=($!)
sleep 2
"$work/bin/VeltoTray" & pids+=($!)
sleep 3

# The icon sits in the tray at the top right; hover for the tooltip.
read -r x y < <(xdotool search --name '^panel$' getwindowgeometry 2>/dev/null |
  awk '/Position/ {split($2, p, ","); print p[1] + 14, p[2] + 14}')
x=${x:-466}; y=${y:-14}
xdotool mousemove "$x" "$y"; sleep 0.3; xdotool mousemove $((x + 1)) "$y"
sleep 2.5
import -window root "$out/tray-tooltip.png"
xdotool click 3
sleep 1.5
import -window root "$out/tray-menu.png"
xdotool key Escape
kill "${pids[2]}"; wait "${pids[2]}" 2>/dev/null || true
xdotool mousemove 10 200
sleep 2.5
import -window root "$out/tray-stopped.png"

printf 'not a drive\n' > "$work/bin/VeltoDrives.txt"
xdotool mousemove "$x" "$y"; sleep 0.3; xdotool click 3; sleep 1; xdotool key t
sleep 3
import -window root "$out/tray-refused-message.png"
xdotool mousemove 10 200; sleep 0.3; xdotool mousemove "$x" "$y"; sleep 0.3; xdotool mousemove $((x + 1)) "$y"
sleep 2.5
import -window root "$out/tray-refused.png"
echo "captured into $out"
