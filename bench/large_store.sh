#!/usr/bin/env bash
# bench/large_store.sh NAME=DAEMON...: VeltoDaemon builds on a settings file
# of many accounts, one domain. Per round and build: the start-up time (from
# the program's start to the domain's 220 greeting), then one timed load
# while one more session, logged in with a real account, times a NOOP every
# 50 ms. Builds take turns round by round, so that every build meets the
# same bursts of other work on a shared machine. Prints one line per round
# and build and writes the table to bench/results.md, in the section of the
# mode (LARGE_MODE):
#
# - flood (the default): clients log in with names no account has, as fast
#   as the server answers (ftp_bench flood); section large-store.
# - reach: a Domain administrator sends SETDOMAINSETUP with a path outside
#   the domain right after the start (its reply waits until the server
#   knows the domain's reach), then one after another
#   (tests/reach_flood.py); section large-store-reach.
# - saves: a Domain administrator saves an account's password in a loop,
#   each save sent once the last one's reply came, and a reply comes once
#   the change is on disk (tests/save_loop.py); section large-store-saves.
# - groups: as saves, with every other save one of the group staff, which
#   every account is in, its rule changed each time (tests/save_loop.py
#   --group); section large-store-groups.
# - pswd: a user changes his password in a loop (SITE PSWD), each change
#   sent once the last one's 2xx came; section large-store-pswd.
# - otp: one-time-password logins in a loop (USER stores the challenge,
#   PASS the spent password, a new connection each); section large-store-otp. Both run
#   tests/user_change_loop.py.
# - pswd-failing: the settings file made immutable (chattr +i) once the
#   server is up, so no rewrite of it can work; the user's SITE PSWD in a
#   loop, each refused; section large-store-pswd-failing. Run as root.
#
#   bash bench/large_store.sh before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#   LARGE_MODE=saves bash bench/large_store.sh before=... after=...
#
# Knobs (environment): LARGE_MODE (flood, reach, saves, groups, pswd, otp or pswd-failing), LARGE_ACCOUNTS
# (default 100000), LARGE_CLIENTS (flooding clients, default 8),
# LARGE_SECONDS (the load per round, default 20), LARGE_ROUNDS (default 3),
# LARGE_NOTE (a sentence for the heading, such as what else ran on the
# machine), BENCH_BUILD (where ftp_bench is built, default build),
# BENCH_RESULTS (the results file, default bench/results.md).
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
mode=${LARGE_MODE:-flood}
case $mode in
  flood | reach | saves | groups | pswd | otp | pswd-failing) ;;
  *) echo "LARGE_MODE is flood, reach, saves, groups, pswd, otp or pswd-failing" >&2; exit 2 ;;
esac
# The administrator of the reach, saves and groups modes.
admin=""
case $mode in reach | saves | groups) admin=dadmin ;; esac
cmake --build "$build" --target ftp_bench >&2
tool=$build/bin/ftp_bench
work=$(mktemp -d /tmp/velto-large.XXXXXX)
server=""
immutable=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "$immutable" ] || chattr -i "$immutable" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
mkdir -p "$work/drive/data"
log "writing a settings file of $accounts accounts"
python3 bench/large_store_file.py "$work/VeltoDaemon.ini" "$accounts" "$port" "$(free_port)" \
  ${admin:+--domain-admin "$admin"} $(case $mode in pswd | otp | pswd-failing) echo --own-changes ;; groups) echo --group staff ;; esac)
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
    case $mode in
      reach)
        line=$(python3 tests/reach_flood.py --port "$port" --admin "$admin" --probe "$probe_user" \
          --seconds "$seconds" 2>/dev/null | tail -n1 || true)
        first[$n]+="$(pick first_reply_ms) "
        rate[$n]+="$(pick requests) "
        errs[$n]+="$(pick wrong) "
        ;;
      saves | groups)
        line=$(python3 tests/save_loop.py --port "$port" --admin "$admin" --probe "$probe_user" \
          --seconds "$seconds" $([ "$mode" = groups ] && echo --group staff) 2>/dev/null | tail -n1 || true)
        rate[$n]+="$(pick saves_per_second) "
        errs[$n]+="$(pick failed) "
        ;;
      pswd | otp | pswd-failing)
        kind=$mode
        if [ "$mode" = pswd-failing ]; then
          # No rewrite of the file can work from here on.
          immutable=$dir/bin/VeltoDaemon.ini
          chattr +i "$immutable"
          kind=pswd-refused
        fi
        line=$(python3 tests/user_change_loop.py --kind "$kind" --port "$port" --probe "$probe_user" \
          --seconds "$seconds" 2>/dev/null | tail -n1 || true)
        if [ -n "$immutable" ]; then
          chattr -i "$immutable"
          immutable=""
        fi
        rate[$n]+="$(pick changes_per_second) "
        errs[$n]+="$(pick failed) "
        ;;
      flood)
        line=$("$tool" flood --port "$port" --user "$probe_user" --pass "pw-$probe_user" --clients "$clients" \
          --seconds "$seconds" --timeout 30 2>/dev/null | tail -n1 || true)
        rate[$n]+="$(pick refused_per_second) "
        errs[$n]+="$(pick errors) "
        ;;
    esac
    rss[$n]+="$(awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$server/status" 2>/dev/null) "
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

noop_text="another session, logged in as $probe_user, sends NOOP every 50 ms. NOOP median: the median of the"
noop_text+=" rounds' medians; worst: the slowest NOOP of every round; memory: the server's resident size at"
noop_text+=" the end of the load (median)."
# Each mode's section: its title, what ran, its columns and one build's row.
case $mode in
  reach)
    section=large-store-reach
    title="Domain reach"
    text="Right after the start a Domain administrator sends SETDOMAINSETUP with a path outside the domain,"
    text+=" then one after another for $seconds s; $noop_text First reply: from the first request to its"
    text+=" refusal (median); requests: those answered per round (median)."
    columns="start-up, ms | first reply, ms | requests | NOOP median, ms | NOOP worst, ms | wrong replies"
    row() { echo "$(median "${first[$1]}") | $(median "${rate[$1]}")"; }
    ;;
  saves)
    section=large-store-saves
    title="Saving in a loop"
    text="Right after the start a Domain administrator saves an account's password in a loop for $seconds s"
    text+=" (each save sent once the last one's reply came; a reply comes once the change is on disk);"
    text+=" $noop_text Saves: per second of the round (median); failed: replies other than the save's."
    columns="start-up, ms | saves/s | NOOP median, ms | NOOP worst, ms | failed saves"
    row() { echo "$(median "${rate[$1]}")"; }
    ;;
  groups)
    section=large-store-groups
    title="Saving accounts and a group of every account in a loop"
    text="Every account is in the group staff. Right after the start a Domain administrator saves in a loop"
    text+=" for $seconds s, in turn an account's password and the group staff with its rule changed"
    text+=" (\`C:\\data|RL\`, then \`C:\\data|R\`), each tested for all $accounts members before it is stored"
    text+=" (each save sent once the last one's reply came; a reply comes once the change is on disk);"
    text+=" $noop_text Saves: per second of the round (median); failed: replies other than the save's."
    columns="start-up, ms | saves/s | NOOP median, ms | NOOP worst, ms | failed saves"
    row() { echo "$(median "${rate[$1]}")"; }
    ;;
  pswd | otp)
    section=large-store-$mode
    if [ "$mode" = pswd ]; then
      title="Password changes in a loop"
      text="Right after the start a user changes his password in a loop (SITE PSWD) for $seconds s"
    else
      title="One-time-password logins in a loop"
      text="Right after the start one-time-password logins run in a loop (USER stores the challenge, PASS"
      text+=" the spent password, a new connection each) for $seconds s"
    fi
    text+=" (each sent once the last one's 2xx came); $noop_text Changes: per second of the round"
    text+=" (median); failed: replies other than the change's."
    columns="start-up, ms | changes/s | NOOP median, ms | NOOP worst, ms | failed changes"
    row() { echo "$(median "${rate[$1]}")"; }
    ;;
  pswd-failing)
    section=large-store-pswd-failing
    title="Refused password changes while the settings file cannot be written"
    text="Once the server is up its settings file is made immutable (chattr +i), so that no rewrite of it"
    text+=" can work; a user then changes his password in a loop (SITE PSWD) for $seconds s, each sent once"
    text+=" the last one's reply came; $noop_text Refusals: per second of the round (median); wrong: replies"
    text+=" other than the refusal (530 Cannot change password.)."
    columns="start-up, ms | refusals/s | NOOP median, ms | NOOP worst, ms | wrong replies"
    row() { echo "$(median "${rate[$1]}")"; }
    ;;
  flood)
    section=large-store
    title="Large account store"
    text="Flood: $clients clients log in with names no account has for $seconds s per round, as fast as"
    text+=" the server answers; $noop_text Failed logins: per second of the round (median)."
    columns="start-up, ms | failed logins/s | NOOP median, ms | NOOP worst, ms | errors"
    row() { echo "$(median "${rate[$1]}")"; }
    ;;
esac
command="bash bench/large_store.sh"
[ "$mode" = flood ] || command="LARGE_MODE=$mode $command"
columns+=" | memory, MiB"
{
  echo "# $title: $accounts accounts in the settings file"
  echo
  echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`$command\` ($rounds rounds, builds taking turns)."
  echo "Machine: $(nproc) cores, $memory memory, $(uname -r); load average $load_before before the run" \
    "and $load_after at its end.${LARGE_NOTE:+ $LARGE_NOTE}"
  echo "Start-up: from the program's start to the domain's 220 greeting (median of the rounds). $text"
  echo
  echo "| Build | $columns |"
  echo "|$(sed 's/[^|]*/---/g' <<<"Build | $columns")|"
  for n in "${names[@]}"; do
    echo "| $n (${daemon[$n]}) | $(median "${startup[$n]}") | $(row "$n") | $(median "${p50[$n]}") |" \
      "$(maximum "${worst[$n]}") | $(total "${errs[$n]}") | $(median "${rss[$n]}") |"
  done
} | bash bench/results_section.sh "$section" "$results"
sed -n "/<!-- $section -->/,/<!-- \/$section -->/p" "$results"
log "written to $results"
