#!/usr/bin/env bash
# bench/group_saves.sh [DAEMON]: VeltoDaemon on a settings file of many
# accounts, each with a rule on its own folder (C:\home\<name>|RWLP), all in
# the group staff (bench/large_store_file.py --own-folders --group staff),
# with a System administrator (sadmin) and a Domain administrator (dadmin,
# C:\data|RLP) in the domain. Per mode, a fresh server and, while another
# session sends NOOP every 50 ms, bench/group_saves.py for LARGE_SECONDS:
#
#   system    a System administrator saves staff with a new rule in a loop
#   domain    a Domain administrator does the same
#   users     a Domain administrator saves users with rules on new folders
#   sessions  48 sessions of one Domain administrator save staff in a loop
#
# Prints one line per mode and writes the table to bench/results.md, section
# large-store-own-folders. Targets: NOOP median <= 20 ms and max <= 250 ms in
# every mode, no failed save, no save overtaken.
#
#   bash bench/group_saves.sh                 # build/bin/VeltoDaemon
#   LARGE_MODES="domain sessions" bash bench/group_saves.sh /tmp/other/VeltoDaemon
#
# Knobs (environment): LARGE_ACCOUNTS (default 100000), LARGE_SECONDS (per
# mode, default 20), LARGE_SESSIONS (default 48), LARGE_REPLY_TIMEOUT (seconds
# a save may wait before it counts as failed, default 120), LARGE_MODES (default all
# four), LARGE_NOTE (a sentence for the heading, such as what else ran on the
# machine), BENCH_RESULTS (the results file, default bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=group-saves
source bench/common.sh

daemon=${1:-build/bin/VeltoDaemon}
accounts=${LARGE_ACCOUNTS:-100000}
seconds=${LARGE_SECONDS:-20}
sessions=${LARGE_SESSIONS:-48}
modes=${LARGE_MODES:-system domain users sessions}
results=${BENCH_RESULTS:-bench/results.md}
[ -x "$daemon" ] || { log "no program at $daemon"; exit 1; }
work=$(mktemp -d /tmp/velto-group-saves.XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
mkdir -p "$work/drive/data" "$work/drive/home"
log "writing a settings file of $accounts accounts, each with a rule on its own folder"
python3 bench/large_store_file.py "$work/VeltoDaemon.ini" "$accounts" "$port" "$(free_port)" \
  --domain-admin dadmin --system-admin sadmin --group staff --own-folders
probe=user$(printf '%06d' $((accounts / 2)))

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
declare -A line=()
for mode in $modes; do
  dir=$work/$mode
  mkdir -p "$dir/bin" "$dir/units"
  cp "$daemon" "$dir/bin/VeltoDaemon"
  cp "$work/VeltoDaemon.ini" "$dir/bin/VeltoDaemon.ini"
  chmod 600 "$dir/bin/VeltoDaemon.ini"
  (cd "$dir" && exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$dir/run" \
    VELTO_UNIT_DIR="$dir/units" VELTO_DRIVES="C=$work/drive" "$dir/bin/VeltoDaemon" >"$dir/out.txt" 2>&1) &
  server=$!
  for _ in $(seq 1 1200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  line[$mode]=$(python3 bench/group_saves.py --port "$port" --mode "$mode" --seconds "$seconds" \
    --sessions "$sessions" --probe "$probe" --timeout "${LARGE_REPLY_TIMEOUT:-120}" || echo "failed=run")
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  echo "$mode | ${line[$mode]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

pick() { grep -o "$1=[0-9.-]*" <<<"${line[$2]}" | head -n1 | cut -d= -f2; }
declare -A what=(
  [system]="a System administrator saves staff with a new rule"
  [domain]="a Domain administrator saves staff with a new rule"
  [users]="a Domain administrator saves users with rules on new folders"
  [sessions]="$sessions sessions of one Domain administrator save staff"
)
memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
{
  echo "# Saving a group of $accounts accounts, each with a rule on its own folder"
  echo
  echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`bash bench/group_saves.sh\` ($seconds s a mode)."
  echo "Machine: $(nproc) cores ($cpu), $memory memory, $(uname -r); load average $load_before before the run" \
    "and $load_after at its end.${LARGE_NOTE:+ $LARGE_NOTE}"
  echo "Every account has the rule \`C:\\home\\<name>|RWLP\` and is in the group staff; each mode starts a fresh"
  echo "server; once the domain answers, one save is sent alone (first save: its wait, while the server builds the"
  echo "domain's reach after its start), then each session sends its next save once the last one's reply came (a"
  echo "reply comes once the change is on disk) for $seconds s;"
  echo "another session, logged in as $probe, sends NOOP every 50 ms. Longest wait: of a save's reply; failed:"
  echo "replies other than the save's and lost connections; overtaken: saves answered more than 20 ms before one"
  echo "sent more than 20 ms before them; a save not answered within ${LARGE_REPLY_TIMEOUT:-120} s counts as failed (longest"
  echo "wait -1: none was answered). Targets: NOOP median <= 20 ms, max <= 250 ms."
  echo
  echo "| Mode | first save, ms | saves | failed | overtaken | longest wait, ms | NOOP median, ms | NOOP max, ms |"
  echo "|---|---|---|---|---|---|---|---|"
  for mode in $modes; do
    echo "| $mode: ${what[$mode]} | $(pick first_ms "$mode") | $(pick saves "$mode") | $(pick failed "$mode") | $(pick overtaken "$mode") |" \
      "$(pick wait_max_ms "$mode") | $(pick noop_p50_ms "$mode") | $(pick noop_max_ms "$mode") |"
  done
} | bash bench/results_section.sh large-store-own-folders "$results"
sed -n "/<!-- large-store-own-folders -->/,/<!-- \/large-store-own-folders -->/p" "$results"
log "written to $results"
