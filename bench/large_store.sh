#!/usr/bin/env bash
# bench/large_store.sh NAME=DAEMON...: VeltoDaemon builds on a settings file
# of many accounts, one domain. Per round and build: the start-up time (from
# the program's start to the domain's 220 greeting), then a flood of failed
# logins (clients logging in with names no account has, as fast as the
# server answers) while one more session, logged in with a real account,
# times a NOOP every 50 ms, then a Domain administrator who saves accounts
# in a loop (each save sent once the last one's reply came) while that
# session again times a NOOP every 50 ms. Builds take turns round by round,
# so that every build meets the same bursts of other work on a shared
# machine. Prints one line per round and build and writes the table to
# bench/results.md (section large-store).
#
#   bash bench/large_store.sh before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#
# Knobs (environment): LARGE_ACCOUNTS (default 100000), LARGE_CLIENTS
# (flooding clients, default 8), LARGE_SECONDS (flood per round, default
# 20), LARGE_SAVE_SECONDS (saving per round, default 20), LARGE_ROUNDS
# (default 3), LARGE_NOTE (a sentence for the heading, such as what else ran
# on the machine), BENCH_BUILD (where ftp_bench is built, default build),
# BENCH_RESULTS (the results file, default bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=large-store
source bench/common.sh

[ $# -ge 1 ] || { echo "usage: bash bench/large_store.sh NAME=DAEMON..." >&2; exit 2; }
accounts=${LARGE_ACCOUNTS:-100000}
clients=${LARGE_CLIENTS:-8}
seconds=${LARGE_SECONDS:-20}
save_seconds=${LARGE_SAVE_SECONDS:-20}
rounds=${LARGE_ROUNDS:-3}
build=${BENCH_BUILD:-build}
results=${BENCH_RESULTS:-bench/results.md}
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
python3 - "$work/VeltoDaemon.ini" "$accounts" "$port" "$(free_port)" <<'PY'
import sys
path, count, port, setup = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
names = ["user%06d" % i for i in range(count)]
with open(path, "w") as f:
    f.write("[GLOBAL]\nVersion=5.2.0.0\nLocalSetupPortNo=%s\n[DOMAINS]\n"
            "Domain1=127.0.0.1||%s|Large|1|1|0\n[Domain1]\nEncryptPasswords=FALSE\nLogging=FALSE\n"
            % (setup, port))
    f.writelines("User%d=%s|1|0\n" % (i + 1, name) for i, name in enumerate(names + ["dom"]))
    for name in names:
        f.write("[USER=%s|1]\nPassword=pw-%s\nHomeDir=C:\\data\nAccess1=C:\\data|RL\n" % (name, name))
    # The Domain administrator who saves in a loop.
    f.write("[USER=dom|1]\nPassword=pw-dom\nHomeDir=C:\\data\nMaintenance=Domain\nAccess1=C:\\data|RL\n")
PY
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

# The Domain administrator "dom" saves account passwords in a loop for
# $save_seconds s while the probe session times a NOOP every 50 ms; prints
# "saves=N saves_per_second=R save_noop_p50_ms=M save_noop_max_ms=W".
saving() {
  python3 - "$port" "$save_seconds" "$probe_user" <<'PY'
import ftplib, os, statistics, sys, threading, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests"))
from velto_admin import AdminClient
port, seconds, probe = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
admin = AdminClient(port, "dom", "pw-dom", timeout=60)
scope = ("IP=127.0.0.1", "PortNo=%d" % port)
stop, saves, bad = threading.Event(), [0], []
def save_in_a_loop():
    n = 0
    while not stop.is_set():
        n += 1
        reply = admin.request("SETUSERSETUP", *scope, "User=user%06d" % (n % 1000), "Password=loop-%d" % n)
        if reply[-1] != "200 User settings saved":
            bad.append(reply[-1])
            return
        saves[0] += 1
waits = []
with ftplib.FTP() as ftp:
    ftp.connect("127.0.0.1", port, timeout=60)
    ftp.login(probe, "pw-" + probe)
    saver = threading.Thread(target=save_in_a_loop)
    began = time.monotonic()
    saver.start()
    while time.monotonic() - began < seconds and saver.is_alive():
        t = time.monotonic()
        ftp.voidcmd("NOOP")
        waits.append((time.monotonic() - t) * 1000)
        time.sleep(0.05)
    stop.set()
    saver.join()
    elapsed = time.monotonic() - began
admin.close()
if bad:
    print("save failed: %s" % bad[0], file=sys.stderr)
print("saves=%d saves_per_second=%.2f save_noop_p50_ms=%.2f save_noop_max_ms=%.2f"
      % (saves[0], saves[0] / elapsed, statistics.median(waits), max(waits)))
PY
}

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
declare -A startup=() p50=() worst=() rate=() errs=() save_p50=() save_worst=() save_rate=()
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
    line=$("$tool" flood --port "$port" --user "$probe_user" --pass "pw-$probe_user" --clients "$clients" \
      --seconds "$seconds" --timeout 30 2>/dev/null | tail -n1 || true)
    flood_line=$line
    saved=$(saving | tail -n1 || true)
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    startup[$n]+="$up_ms "
    p50[$n]+="$(pick noop_p50_ms) "
    worst[$n]+="$(pick noop_max_ms) "
    rate[$n]+="$(pick refused_per_second) "
    errs[$n]+="$(pick errors) "
    line=$saved
    save_p50[$n]+="$(pick save_noop_p50_ms) "
    save_worst[$n]+="$(pick save_noop_max_ms) "
    save_rate[$n]+="$(pick saves_per_second) "
    echo "round $r $n start-up ${up_ms} ms | $flood_line | $saved"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {print NR ? v[int((NR+1)/2)] : "n/a"}'; }
maximum() { tr ' ' '\n' <<<"$1" | grep . | sort -g | tail -n1; }
total() { tr ' ' '\n' <<<"$1" | grep . | awk '{s+=$1} END {print s+0}'; }
memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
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
    "NOOP median: the median of the rounds' medians; worst: the slowest NOOP of every round." \
    "Saving: a Domain administrator saves an account's password in a loop for $save_seconds s per round" \
    "(each save sent once the last one's reply came; a reply comes once the change is on disk) while" \
    "the same session sends NOOP every 50 ms."
  echo
  echo "| Build | start-up, ms | flood: NOOP median, ms | flood: NOOP worst, ms | failed logins/s | errors |" \
    "saving: NOOP median, ms | saving: NOOP worst, ms | saves/s |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for n in "${names[@]}"; do
    echo "| $n (${daemon[$n]}) | $(median "${startup[$n]}") | $(median "${p50[$n]}") |" \
      "$(maximum "${worst[$n]}") | $(median "${rate[$n]}") | $(total "${errs[$n]}") |" \
      "$(median "${save_p50[$n]}") | $(maximum "${save_worst[$n]}") | $(median "${save_rate[$n]}") |"
  done
} | bash bench/results_section.sh large-store "$results"
sed -n '/<!-- large-store -->/,/<!-- \/large-store -->/p' "$results"
log "written to $results"
