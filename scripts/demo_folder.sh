#!/usr/bin/env bash
# demo_folder.sh <program> <folder>: lays out the demo server in <folder>:
# the program, the settings of demo/, the files clients see (root/), a
# folder for the logs (var/logs), and a self-made certificate and key beside
# the program, so that the demo offers explicit TLS from its first start.
# scripts/demo.sh runs it; the end-to-end tests run it too.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$1
folder=$2

mkdir -p "$folder/var/logs"
cp "$program" "$folder/VeltoDaemon"
cp -r demo/root "$folder/root"
install -m 600 demo/VeltoDaemon.ini "$folder/VeltoDaemon.ini"

# The server takes VirezIrez.crt and VirezIrez.key from its own folder. The
# key is not encrypted (the demo has no pass phrase) and owner-only.
if ! out=$(umask 077 && openssl req -x509 -newkey rsa:2048 -sha256 -days 365 -nodes \
             -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
             -keyout "$folder/VirezIrez.key" -out "$folder/VirezIrez.crt" 2>&1); then
  echo "$out" >&2
  echo "demo_folder.sh: openssl could not make the demo certificate" >&2
  exit 1
fi
