#!/usr/bin/env bash
# Installs what is missing, builds VeltoDaemon and runs it in the foreground
# on the demo configuration in demo/: one domain on 127.0.0.1:2121 that
# offers explicit TLS with a certificate this script makes, anonymous read-only
# access to /pub, and the account demo (password demo) that may also upload
# into /upload. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The demo runs the server alone: the tests and the desktop programs
# (scripts/test.sh builds those) would more than double the first build.
if [ ! -f build/bin/VeltoDaemon ]; then
  echo "Building VeltoDaemon. The first build compiles for about 24 processor-minutes:" \
    "about 4 minutes on 8 idle cores, longer on fewer or busy ones; later builds redo only what changed."
fi
bash scripts/build.sh build -- --target VeltoDaemon

run=$(mktemp -d /tmp/velto-demo.XXXXXX)
bash scripts/demo_folder.sh build/bin/VeltoDaemon "$run"
# The server sees Windows paths: C: is what clients see, D: holds the logs.
export VELTO_DRIVES="C=$run/root;D=$run/var"
export VELTO_RUNTIME_DIR="$run/run"

cat <<TEXT
Velto demo in $run
  settings:     $run/VeltoDaemon.ini
  files:        $run/root (pub, upload)
  logs:         $run/var/logs
  certificate:  $run/VirezIrez.crt (self-made: clients must not verify it)
Connect in clear with any of:
  curl ftp://127.0.0.1:2121/pub/README.txt
  curl -T somefile ftp://demo:demo@127.0.0.1:2121/upload/
or with explicit TLS (AUTH TLS):
  curl --ssl-reqd -k ftp://127.0.0.1:2121/pub/README.txt
  curl --ssl-reqd -k -T somefile ftp://demo:demo@127.0.0.1:2121/upload/
  lftp -e "set ssl:verify-certificate no; set ftp:ssl-force yes" -u demo,demo -p 2121 127.0.0.1
  lftp -e "set ssl:verify-certificate no; mirror /pub pub; quit" -u demo,demo -p 2121 127.0.0.1
Ctrl-C stops the server.
TEXT
cd "$run"
exec ./VeltoDaemon /V "$run/VeltoDaemon.ini"
