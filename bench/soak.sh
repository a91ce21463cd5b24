#!/usr/bin/env bash
# bench/soak.sh: the soak run. Builds Velto, starts VeltoDaemon on loopback
# (one domain with explicit TLS, one account with full rights over its
# home, logging on), runs ftp_soak against it and writes the figures into
# their own section of bench/results.md, with the machine they came from.
# Not a timed test: it is not part of ctest or CI.
#
# Everything lives in one temporary folder that is removed at the end; the
# server runs as a child of this script and is stopped by it. Nothing
# listens beyond 127.0.0.1.
#
# Knobs (environment): SOAK_CLIENTS (default 1000), SOAK_SECONDS (180),
# SOAK_WARMUP (30), SOAK_BUILD (build folder, default build), SOAK_NOTE
# (a sentence on what else ran on the machine, for the results),
# SOAK_KEEP (a folder that receives the server's log, with every command
# and reply, and ftp_soak's error lines: each error line names the
# client's ports, the 227 reply in the log names the session that owned
# the data port), SOAK_TRACE=1 (also one log line per socket call: large,
# for short runs), SOAK_SERVER_CPUS (a CPU list: the server runs only on
# those, e.g. 0, which with other work on that CPU provokes races),
# SOAK_DAEMON (a VeltoDaemon to run instead of the build's: before and
# after runs).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

clients=${SOAK_CLIENTS:-1000}
seconds=${SOAK_SECONDS:-180}
warmup=${SOAK_WARMUP:-30}
build=${SOAK_BUILD:-build}
results=$repo/bench/results.md

log_name=soak
source bench/common.sh

build_tools "$build" ftp_soak

# Each client holds a control and a data connection, on both sides.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/velto-soak.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
admin_port=$(free_port)
mkdir -p "$work/bin" "$work/drive/data" "$work/units"
cp "${SOAK_DAEMON:-$build/bin/VeltoDaemon}" "$work/bin/VeltoDaemon"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/bin/VirezIrez.key" -out "$work/bin/VirezIrez.crt" >/dev/null 2>&1
log_dialogue=FALSE log_sockets=FALSE
[ -n "${SOAK_KEEP:-}" ] && log_dialogue=TRUE
[ "${SOAK_TRACE:-}" = 1 ] && log_sockets=TRUE
cat >"$work/bin/VeltoDaemon.ini" <<EOF
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$admin_port
DeletePartialUploads=FALSE
[DOMAINS]
Domain1=127.0.0.1||$port|Soak|1|1|0
[Domain1]
EncryptPasswords=FALSE
Logging=TRUE
Logfile=$work/ftp.log
LogFileFTPCommands=$log_dialogue
LogFileFTPReplies=$log_dialogue
LogFileWinSock=$log_sockets
User1=soak|1|0
[USER=soak|1]
Password=soak
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
EOF
(cd "$work" &&
  exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/run" VELTO_UNIT_DIR="$work/units" \
    VELTO_DRIVES="C=$work/drive" ${SOAK_SERVER_CPUS:+taskset -c "$SOAK_SERVER_CPUS"} "$work/bin/VeltoDaemon" \
    >"$work/out.txt" 2>&1) &
server_pid=$!
wait_listening "$port" || { cat "$work/out.txt" >&2; log "VeltoDaemon did not start"; exit 1; }
log "VeltoDaemon on $port (pid $server_pid); $clients clients, $warmup s warm-up, $seconds s soak"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
set +e
line=$("$build/bin/ftp_soak" --port "$port" --user soak --pass soak --home "$work/drive/data" \
  --server-pid "$server_pid" --clients "$clients" --seconds "$seconds" --warmup "$warmup" \
  --report "$work/report.md" 2> >(tee "$work/soak-errors.txt" >&2))
status=$?
set -e
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
log "$line"
[ -f "$work/report.md" ] || { log "ftp_soak wrote no report (status $status)"; exit 1; }
alive="yes"
if [ -n "${SOAK_KEEP:-}" ]; then
  mkdir -p "$SOAK_KEEP"
  cp "$work/ftp.log" "$work/out.txt" "$work/soak-errors.txt" "$work/report.md" "$SOAK_KEEP/" 2>/dev/null || true
  log "server log and error lines kept in $SOAK_KEEP"
fi
kill -0 "$server_pid" 2>/dev/null || alive="NO: the server is gone"

memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
{
  echo "# Soak run: $clients clients against VeltoDaemon"
  echo
  echo "Run on $started, Velto $(git -C "$repo" rev-parse --short HEAD), by \`bash bench/soak.sh\`."
  echo "Machine: $(nproc) cores, $memory memory, $(uname -r); load average $load_before before the run" \
    "and $load_after at its end.${SOAK_NOTE:+ $SOAK_NOTE}"
  echo "Each client runs sessions back to back, each picked at random: browse (log in, PWD, CWD, LIST," \
    "NLST, SIZE, MDTM, LIST -la of 300 files), wrong password (refused, then half log in right)," \
    "download of 1 MiB, upload of up to 256 KiB read back, resume (an upload stopped part way and" \
    "continued with REST+STOR or APPE, a download from the middle), abort (ABOR during a download and" \
    "during an upload), TLS (AUTH TLS, PROT P, listing, download, upload), MODE Z (download, listing," \
    "upload; a third over TLS). Every byte that comes back is compared with what it should be. The" \
    "server's figures come from /proc; \"start\" is after the warm-up, once its descriptors and threads" \
    "held still; \"end\" is once they came back to the start's (waited for up to 120 s)."
  echo "The server was still running at the end: $alive."
  echo
  cat "$work/report.md"
} | bash bench/results_section.sh soak "$results"

sed -n '/<!-- soak -->/,/<!-- \/soak -->/p' "$results"
log "written to $results"
exit "$status"
