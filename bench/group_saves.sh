#!/usr/bin/env bash
# bench/group_saves.sh [DAEMON]: VeltoDaemon on a settings file of many
# accounts, each with a rule on its own folder, all in the group staff (and
# in team: two groups), each group's rule C:\data|RL, with a System
# administrator (sadmin) and a Domain administrator (dadmin, C:\data|RLP) in
# the domain (bench/group_saves_store.py). Per layout and mode, a fresh
# server and, while another session sends NOOP every 50 ms,
# bench/group_saves.py for LARGE_SECONDS.
#
# Layouts (own folders, groups):
#   inside-1    C:\data\hNNNNN|RL, inside the group's folder; staff
#   inside-2    the same; staff and team
#   outside-1   C:\home\hNNNNN|RL, outside it; staff
#   outside-2   the same; staff and team
# Modes:
#   system    a System administrator saves staff with a new rule in a loop
#   domain    a Domain administrator does the same
#   users     a Domain administrator saves users with rules on new folders
#   sessions  48 sessions of one Domain administrator save staff in a loop
#   wide      a Domain administrator saves one account with 300 name
#             refusals and 300 folder rules, once
#   start     as domain, from the moment a just started server answers
#
# Prints one line per layout and mode and writes the table to
# bench/results.md, section large-store-own-folders. Targets: NOOP median
# <= 20 ms and max <= 250 ms in every row, no failed save, no save
# overtaken.
#
#   bash bench/group_saves.sh                 # build/bin/VeltoDaemon
#   LARGE_LAYOUTS=inside-2 LARGE_MODES="domain sessions" bash bench/group_saves.sh /tmp/other/VeltoDaemon
#
# Knobs (environment): LARGE_ACCOUNTS (default 100000), LARGE_SECONDS (per
# mode, default 20), LARGE_SESSIONS (default 48), LARGE_REPLY_TIMEOUT (seconds
# a save may wait before it counts as failed, default 120), LARGE_LAYOUTS
# (default all four), LARGE_MODES (default all six), LARGE_NOTE (a sentence
# for the heading, such as what else ran on the machine), BENCH_RESULTS (the
# results file, default bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=group-saves
source bench/common.sh

daemon=${1:-build/bin/VeltoDaemon}
accounts=${LARGE_ACCOUNTS:-100000}
seconds=${LARGE_SECONDS:-20}
sessions=${LARGE_SESSIONS:-48}
layouts=${LARGE_LAYOUTS:-inside-1 inside-2 outside-1 outside-2}
modes=${LARGE_MODES:-system domain users sessions wide start}
timeout=${LARGE_REPLY_TIMEOUT:-120}
results=${BENCH_RESULTS:-bench/results.md}
[ -x "$daemon" ] || { log "no program at $daemon"; exit 1; }
server_work group-saves

port=$(free_port)
probe_index=$((accounts / 2))
probe=user$(printf '%06d' "$probe_index")
mkdir -p "$work/drive/data" "$work/drive/home" \
  "$work/drive/data/$(printf 'h%05d' "$probe_index")" "$work/drive/home/$(printf 'h%05d' "$probe_index")"


pick() { grep -o "$1=[0-9.-]*" <<<"${line[$2]}" | head -n1 | cut -d= -f2; }
declare -A where=(
  [inside-1]="inside, staff" [inside-2]="inside, staff and team"
  [outside-1]="outside, staff" [outside-2]="outside, staff and team"
)
declare -A what=(
  [system]="(a) a System administrator saves staff with a new rule"
  [domain]="(b) a Domain administrator saves staff with a new rule"
  [users]="(c) a Domain administrator saves users with rules on new folders"
  [sessions]="(d) $sessions sessions of one Domain administrator save staff"
  [wide]="(e) one save of an account with 300 folder and 300 name rules"
  [start]="(f) (b) on a server just started"
)
# write_table: the table of the layouts done so far, so that a run cut
# short keeps what it measured.
write_table() {
  local load_after layout mode key
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  {
    echo "# Saving a group of $accounts accounts, each with a rule on its own folder"
    echo
    echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`bash bench/group_saves.sh\` ($seconds s a mode)."
    echo "Machine: $(machine); load average $load_before before the run" \
      "and $load_after at its end.${LARGE_NOTE:+ $LARGE_NOTE}"
    echo "Every account has a rule on its own folder (\`C:\\data\\hNNNNN|RL\` inside the groups' folder, or"
    echo "\`C:\\home\\hNNNNN|RL\` outside it) and is in staff, or in staff and team (each \`C:\\data|RL\`);"
    echo "each layout and mode starts a fresh server. Except in (f), once the domain answers, one save is sent alone"
    echo "(first save: its wait, while the server does what follows its start), then each session sends its next"
    echo "save once the last one's reply came (a reply comes once the change is on disk) for $seconds s ((e): one"
    echo "save, waited for); another session, logged in as $probe, sends NOOP every 50 ms. Longest reply:"
    echo "the longest wait of a save's reply; failed: replies other than the save's and lost connections;"
    echo "overtaken: saves answered more than 20 ms before one sent more than 20 ms before them; a save not"
    echo "answered within $timeout s counts as failed (longest reply -1: none was answered)."
    echo "Targets: NOOP median <= 20 ms, max <= 250 ms."
    echo
    echo "| Own folders, groups | Mode | first save, ms | saves | failed | overtaken | longest reply, ms | NOOP median, ms | NOOP max, ms |"
    echo "|---|---|---|---|---|---|---|---|---|"
    for layout in $measured; do
      for mode in $modes; do
        key=$layout-$mode
        echo "| ${where[$layout]} | $mode: ${what[$mode]} | $(pick first_ms "$key") | $(pick saves "$key") |" \
          "$(pick failed "$key") | $(pick overtaken "$key") | $(pick wait_max_ms "$key") | $(pick noop_p50_ms "$key") |" \
          "$(pick noop_max_ms "$key") |"
      done
    done
  } | bash bench/results_section.sh large-store-own-folders "$results"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
declare -A line=()
measured=""
for layout in $layouts; do
  log "writing a settings file of $accounts accounts, layout $layout"
  python3 bench/group_saves_store.py "$work/VeltoDaemon.ini" "$accounts" "$port" "$(free_port)" \
    --own "${layout%-*}" --groups "${layout#*-}"
  for mode in $modes; do
    dir=$work/$layout-$mode
    mkdir -p "$dir/bin" "$dir/units"
    cp "$daemon" "$dir/bin/VeltoDaemon"
    cp "$work/VeltoDaemon.ini" "$dir/bin/VeltoDaemon.ini"
    chmod 600 "$dir/bin/VeltoDaemon.ini"
    start_server "$dir" "$work/drive"
    wait_listening "$port" 1200 || true
    line[$layout-$mode]=$(python3 bench/group_saves.py --port "$port" --mode "$mode" --seconds "$seconds" \
      --sessions "$sessions" --probe "$probe" --timeout "$timeout" || echo "failed=run")
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    rm -rf "$dir"
    echo "$layout $mode | ${line[$layout-$mode]}"
  done
  measured="$measured $layout"
  write_table
done
sed -n "/<!-- large-store-own-folders -->/,/<!-- \/large-store-own-folders -->/p" "$results"
log "written to $results"
