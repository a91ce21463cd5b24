#!/usr/bin/env bash
# Builds VeltoDaemon and VeltoAdmin, lays out the demo server (as demo.sh
# does) with VeltoAdmin beside it, starts the server and then VeltoAdmin
# on the same runtime folder, so that VeltoAdmin's "<< Local Server >>"
# is the demo server: expanding it logs in and fills the tree, and its
# connection page stops and starts it. Closing VeltoAdmin stops the server
# too.
# Needs a display (DISPLAY), or QT_QPA_PLATFORM=offscreen for a run
# without one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

run=$(mktemp -d /tmp/velto-admin-demo.XXXXXX)
bash scripts/demo_folder.sh build/bin/VeltoDaemon "$run"
cp build/bin/VeltoAdmin "$run/VeltoAdmin"
[ -x build/bin/VeltoTray ] && cp build/bin/VeltoTray "$run/VeltoTray"
export VELTO_DRIVES="C=$run/root;D=$run/var"
export VELTO_RUNTIME_DIR="$run/run"
mkdir -p -m 700 "$VELTO_RUNTIME_DIR"

cd "$run"
./VeltoDaemon "$run/VeltoDaemon.ini" &
daemon=$!
stop_daemon() {
  ./VeltoDaemon /S >/dev/null 2>&1 || true
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap stop_daemon EXIT
cat <<TEXT
Velto demo in $run (FTP on 127.0.0.1:2121, account demo/demo)
VeltoAdmin starts beside it. Expand "<< Local Server >>": VeltoAdmin logs
in over the administration protocol and shows the domain "Velto demo" with
its users and groups; the status bar shows the server's figures while
clients work. The page of "<< Local Server >>" stops and starts the server.
TEXT
./VeltoAdmin /n
