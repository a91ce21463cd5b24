#!/usr/bin/env bash
# Installs what is missing, builds VeltoDaemon and runs it in the foreground
# on the demo configuration in demo/. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

run=$(mktemp -d /tmp/velto-demo.XXXXXX)
cp build/bin/VeltoDaemon "$run/"
cp demo/VeltoDaemon.ini "$run/VeltoDaemon.ini"
echo "Velto demo in $run (settings: $run/VeltoDaemon.ini)"
cd "$run"
exec ./VeltoDaemon /V "$run/VeltoDaemon.ini"
