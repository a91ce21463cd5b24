#!/usr/bin/env bash
# bench/large_store.sh NAME=DAEMON...: VeltoDaemon builds on a settings file
# of many accounts, one domain. Per round and build: the start-up time (from
# the program's start to the domain's 220 greeting), then a flood of failed
# logins (clients logging in with names no account has, as fast as the
# server answers) while one more session, logged in with a real account,
# times a NOOP every 50 ms. Builds take turns round by round, so that every
# build meets the same bursts of other work on a shared machine. Prints one
# line per round and build and writes the table to bench/results.md (section
# large-store).
#
#   bash bench/large_store.sh before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#
# LARGE_MODE=reach times the domain's reach instead of the flood: a Domain
# administrator sends SETDOMAINSETUP with a path outside the domain right
# after the start (its reply waits until the server knows the domain's
# reach), then one after another for LARGE_SECONDS, while the NOOP session
# runs as above (tests/reach_flood.py); the table goes to the section
# large-store-reach.
#
# Knobs (environment): LARGE_ACCOUNTS (default 100000), LARGE_CLIENTS
# (flooding clients, default 8), LARGE_SECONDS (flood per round, default
# 20), LARGE_ROUNDS (default 3), LARGE_NOTE (a sentence for the heading,
# such as what else ran on the machine), BENCH_BUILD (where ftp_bench is
# built, default build), BENCH_RESULTS (the results file, default
# bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=large-store
source bench/common.sh

[ $# -ge 1 ] || { echo "usage: bash bench/large_store.sh NAME=DAEMON..." >&2; exit 2; }
accounts=${LARGE_ACCOUNTS:-100000}
clients=${LARGE_CLIENTS:-8}
seconds=${LARGE_SECONDS:-20}
rounds=${LARGE_ROUNDS:-3}
build=${BENCH_BUILD:-build}
results=${BENCH_RESULTS:-bench/results.md}
reach=""
[ "${LARGE_MODE:-}" = reach ] && reach=1
cmake --build "$build" --target ftp_bench >&2
tool=$build/bin/ftp_bench
work=$(mktemp -d /tmp/velto-large.XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
mkdir -p "$work/drive/data"
log "writing a settings file of $accounts accounts"
python3 bench/large_store_file.py "$work/VeltoDaemon.ini" "$accounts" "$port" "$(free_port)" \
  ${reach:+--domain-admin dadmin}
chmod 600 "$work/VeltoDaemon.ini"
probe_user=user$(printf '%06d' $((accounts / 2)))
log "settings file: $(du -h "$work/VeltoDaemon.ini" | cut -f1)"

# Milliseconds from START_NS (date +%s%N) until the server on $port greets,
# or "timeout" after 120 s.
greeted_after() {
  python3 - "$port" "$1" <<'PY'
import socket, sys, time
port, start = int(sys.argv[1]), int(sys.argv[2])
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            if s.recv(3) == b"220":
                print("%.0f" % ((time.time_ns() - start) / 1e6))
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.005)
print("timeout")
PY
}

# pick NAME: the value of NAME= in the tool's line.
pick() { grep -o "$1=[0-9.]*" <<<"$line" | head -n1 | cut -d= -f2; }

names=()
declare -A daemon=()
for spec in "$@"; do
  n=${spec%%=*}
  names+=("$n")
  daemon[$n]=${spec#*=}
  [ -x "${daemon[$n]}" ] || { log "$n: no program at ${daemon[$n]}"; exit 1; }
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
declare -A startup=() p50=() worst=() rate=() errs=() first=() rss=()
for r in $(seq "$rounds"); do
  for n in "${names[@]}"; do
    dir=$work/$n
    rm -rf "$dir"
    mkdir -p "$dir/bin" "$dir/units"
    cp "${daemon[$n]}" "$dir/bin/VeltoDaemon"
    cp "$work/VeltoDaemon.ini" "$dir/bin/VeltoDaemon.ini"
    begun=$(date +%s%N)
    (cd "$dir" && exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$dir/run" \
      VELTO_UNIT_DIR="$dir/units" VELTO_DRIVES="C=$work/drive" "$dir/bin/VeltoDaemon" >"$dir/out.txt" 2>&1) &
    server=$!
    up_ms=$(greeted_after "$begun")
    if [ "$up_ms" = timeout ]; then
      cat "$dir/out.txt" >&2
      log "$n did not greet within 120 s"
      exit 1
    fi
    if [ -n "$reach" ]; then
      line=$(python3 tests/reach_flood.py --port "$port" --admin dadmin --probe "$probe_user" \
        --seconds "$seconds" 2>/dev/null | tail -n1 || true)
      first[$n]+="$(pick first_reply_ms) "
      rss[$n]+="$(awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$server/status" 2>/dev/null) "
      rate[$n]+="$(pick requests) "
      errs[$n]+="$(pick wrong) "
    else
      line=$("$tool" flood --port "$port" --user "$probe_user" --pass "pw-$probe_user" --clients "$clients" \
        --seconds "$seconds" --timeout 30 2>/dev/null | tail -n1 || true)
      rate[$n]+="$(pick refused_per_second) "
      errs[$n]+="$(pick errors) "
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    startup[$n]+="$up_ms "
    p50[$n]+="$(pick noop_p50_ms) "
    worst[$n]+="$(pick noop_max_ms) "
    echo "round $r $n start-up ${up_ms} ms | $line"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {print NR ? v[int((NR+1)/2)] : "n/a"}'; }
maximum() { tr ' ' '\n' <<<"$1" | grep . | sort -g | tail -n1; }
total() { tr ' ' '\n' <<<"$1" | grep . | awk '{s+=$1} END {print s+0}'; }
memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
if [ -n "$reach" ]; then
  {
    echo "# Domain reach: $accounts accounts in the settings file"
    echo
    echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`LARGE_MODE=reach bash bench/large_store.sh\`" \
      "($rounds rounds, builds taking turns)."
    echo "Machine: $(nproc) cores, $memory memory, $(uname -r); load average $load_before before the run" \
      "and $load_after at its end.${LARGE_NOTE:+ $LARGE_NOTE}"
    echo "Right after the start a Domain administrator sends SETDOMAINSETUP with a path outside the domain," \
      "then one after another for $seconds s; another session, logged in as $probe_user, sends NOOP every" \
      "50 ms. First reply: from the first request to its refusal (median of the rounds); requests: those" \
      "answered per round (median); NOOP as in large-store; memory: the server's resident size after" \
      "the last request (median)."
    echo
    echo "| Build | start-up, ms | first reply, ms | requests | NOOP median, ms | NOOP worst, ms | wrong replies |" \
      "memory, MiB |"
    echo "|---|---|---|---|---|---|---|---|"
    for n in "${names[@]}"; do
      echo "| $n (${daemon[$n]}) | $(median "${startup[$n]}") | $(median "${first[$n]}") |" \
        "$(median "${rate[$n]}") | $(median "${p50[$n]}") | $(maximum "${worst[$n]}") | $(total "${errs[$n]}") |" \
        "$(median "${rss[$n]}") |"
    done
  } | bash bench/results_section.sh large-store-reach "$results"
  sed -n '/<!-- large-store-reach -->/,/<!-- \/large-store-reach -->/p' "$results"
  log "written to $results"
  exit 0
fi
{
  echo "# Large account store: $accounts accounts in the settings file"
  echo
  echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`bash bench/large_store.sh\`" \
    "($rounds rounds, builds taking turns)."
  echo "Machine: $(nproc) cores, $memory memory, $(uname -r); load average $load_before before the run" \
    "and $load_after at its end.${LARGE_NOTE:+ $LARGE_NOTE}"
  echo "Start-up: from the program's start to the domain's 220 greeting (median of the rounds)." \
    "Flood: $clients clients log in with names no account has for $seconds s per round, as fast as" \
    "the server answers; another session, logged in as $probe_user, sends NOOP every 50 ms." \
    "NOOP median: the median of the rounds' medians; worst: the slowest NOOP of every round."
  echo
  echo "| Build | start-up, ms | NOOP median, ms | NOOP worst, ms | failed logins/s | errors |"
  echo "|---|---|---|---|---|---|"
  for n in "${names[@]}"; do
    echo "| $n (${daemon[$n]}) | $(median "${startup[$n]}") | $(median "${p50[$n]}") |" \
      "$(maximum "${worst[$n]}") | $(median "${rate[$n]}") | $(total "${errs[$n]}") |"
  done
} | bash bench/results_section.sh large-store "$results"
sed -n '/<!-- large-store -->/,/<!-- \/large-store -->/p' "$results"
log "written to $results"
