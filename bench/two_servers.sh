#!/usr/bin/env bash
# bench/two_servers.sh: two VeltoDaemon servers serving one domain from one
# PostgreSQL database, under load from both sides at once. Builds Velto,
# starts a PostgreSQL server of its own with the shipped schema and the
# accounts, starts the two servers, runs `ftp_bench shared` against both,
# then checks every account's row against what the clients did and writes
# the figures into their own section of bench/results.md, with the machine
# they came from. Not a timed test: it is not part of ctest or CI.
#
# Every account books on both servers: each session logs in, stores a file
# of 1 to 4 KiB (quota used, ratio credit earned) and every other one
# fetches the account's seed file (ratio credit spent). Afterwards each
# row must hold what it was given (name, password, home, rule, limits,
# notes), its quota used must equal the bytes its home holds, and its
# credit the start plus what was stored minus what was fetched.
#
# Everything lives in one temporary folder that is removed at the end; the
# servers and the database run as children of this script and are stopped
# by it. Nothing listens beyond 127.0.0.1. Run as root, the database runs
# as the system user postgres.
#
# Knobs (environment): TWO_CLIENTS (default 50, split evenly over the two
# servers), TWO_SECONDS (60), TWO_ACCOUNTS (50), TWO_BUILD (build folder,
# default build), TWO_DAEMON (a VeltoDaemon to run instead of the
# build's: before and after runs), TWO_NOTE (a sentence on what else ran
# on the machine, for the results), TWO_RESULTS (the file to write the
# section into; default bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

clients=${TWO_CLIENTS:-50}
seconds=${TWO_SECONDS:-60}
accounts=${TWO_ACCOUNTS:-50}
build=${TWO_BUILD:-build}
results=${TWO_RESULTS:-$repo/bench/results.md}
start_credit=1000000
seed_bytes=2000
driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so

log_name=two-servers
source bench/common.sh

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] || { log "PostgreSQL server not installed"; exit 1; }
command -v psql >/dev/null || { log "psql not installed"; exit 1; }
[ -f "$driver" ] || { log "PostgreSQL ODBC driver $driver not installed"; exit 1; }

build_tools "$build" ftp_bench
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/velto-two.XXXXXX)
chmod 755 "$work"
pids=()
pg_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg_pid" ]; then
    # The postmaster itself (runuser does not pass the signal on): a fast
    # shutdown, which ends the servers' connections.
    kill -INT "$(head -1 "$work/pg/data/postmaster.pid" 2>/dev/null)" 2>/dev/null || kill "$pg_pid" 2>/dev/null || true
    wait "$pg_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the database
as_db=()
mkdir -p "$work/pg"
if [ "$(id -u)" = 0 ]; then
  chown postgres "$work/pg"
  as_db=(runuser -u postgres --)
fi
pg_port=$(free_port)
"${as_db[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U velto -E UTF8 --locale=C --auth=trust --no-sync \
  >"$work/initdb.txt" 2>&1 || { cat "$work/initdb.txt" >&2; log "initdb failed"; exit 1; }
"${as_db[@]}" "$pg_bin/postgres" -D "$work/pg/data" -c listen_addresses=127.0.0.1 -c "port=$pg_port" \
  -c "unix_socket_directories=$work/pg" -c max_connections=50 >"$work/pg.txt" 2>&1 &
pg_pid=$!
sql() { psql -h 127.0.0.1 -p "$pg_port" -U velto -d postgres -v ON_ERROR_STOP=1 -qAt -F ' ' "$@"; }
for _ in $(seq 1 300); do sql -c 'SELECT 1' >/dev/null 2>&1 && break; sleep 0.2; done
sql -c 'SELECT 1' >/dev/null || { cat "$work/pg.txt" >&2; log "PostgreSQL did not start"; exit 1; }
sql -f server/odbc/schema/postgresql.sql
# Account i: name ui, password pwi, home C:\ui with every right; quota on
# and far from full; a bytes-overall ratio of 1:1 with a start credit.
sql -c "INSERT INTO ftp_users (name, password, home_dir, access_rule, disabled, change_password, quota_enabled,
          quota_used, quota_max, ratio_type, ratio_up, ratio_down, ratio_credit, password_type, notes)
        SELECT 'u' || i, 'pw' || i, 'C:\\u' || i, 'C:\\u' || i || '|RWAMLCDP', 0, 0, 1, 0, 10000000000, 4, 1, 1,
               $start_credit, 0, 'row ' || i
        FROM generate_series(1, $accounts) AS i"
intact_query="SELECT name, password, home_dir, access_rule, quota_max, ratio_type, ratio_up, ratio_down, disabled,
                     notes FROM ftp_users ORDER BY name"
sql -c "$intact_query" >"$work/rows-before.txt"

# ---- the servers: one drive, two program and runtime folders
head -c "$seed_bytes" /dev/urandom >"$work/seed.bin"
for i in $(seq 1 "$accounts"); do
  mkdir -p "$work/drive/u$i"
  cp "$work/seed.bin" "$work/drive/u$i/seed.bin"
done
printf '[VeltoDriver]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[velto_shared]\nDriver=VeltoDriver\nServername=127.0.0.1\nPort=%s\nDatabase=postgres\nUsername=velto\n' \
  "$pg_port" >"$work/odbc.ini"
tables="ftp_users|ftp_groups|ftp_user_dirs|ftp_group_dirs|ftp_user_ips|ftp_group_ips"
columns=$(sed -n 's/^--   ODBCColumns=//p' server/odbc/schema/postgresql.sql)
ports=()
for n in 0 1; do
  port=$(free_port)
  ports+=("$port")
  mkdir -p "$work/bin$n" "$work/run$n" "$work/units$n"
  cp "${TWO_DAEMON:-$build/bin/VeltoDaemon}" "$work/bin$n/VeltoDaemon"
  cat >"$work/bin$n/VeltoDaemon.ini" <<EOF
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$(free_port)
[DOMAINS]
Domain1=127.0.0.1||$port|Shared|1|0|1
[Domain1]
EncryptPasswords=FALSE
Logging=FALSE
ODBCSource=velto_shared||
ODBCTables=$tables
ODBCColumns=$columns
EOF
  (cd "$work/bin$n" &&
    exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/run$n" VELTO_UNIT_DIR="$work/units$n" \
      VELTO_DRIVES="C=$work/drive" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" "$work/bin$n/VeltoDaemon" \
      >"$work/out$n.txt" 2>&1) &
  pids+=($!)
done
for n in 0 1; do
  wait_listening "${ports[$n]}" || { cat "$work/out$n.txt" >&2; log "server $n did not start"; exit 1; }
done
# The domain is online once a login works on it.
for n in 0 1; do
  ok=""
  for _ in $(seq 1 100); do
    if python3 -c 'import ftplib,sys; f=ftplib.FTP(); f.connect("127.0.0.1", int(sys.argv[1]), timeout=5);
f.login("u1", "pw1"); f.quit()' "${ports[$n]}" 2>/dev/null; then ok=1; break; fi
    sleep 0.2
  done
  [ -n "$ok" ] || { cat "$work/bin$n/VeltoStartUpLog.txt" >&2 || true; log "server $n does not log in"; exit 1; }
done
log "servers on ${ports[0]} and ${ports[1]}, database on $pg_port; $clients clients for $seconds s"

# ---- the load
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
set +e
line=$("$build/bin/ftp_bench" shared --ports "${ports[0]},${ports[1]}" --clients "$clients" --seconds "$seconds" \
  --accounts "$accounts" --seed-bytes "$seed_bytes" --timeout 30 --report "$work/tally.txt")
status=$?
set -e
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
log "$line"
[ -f "$work/tally.txt" ] || { log "ftp_bench wrote no report (status $status)"; exit 1; }

# Sessions book what they reserved ahead when they end: the rows settle
# once both servers have seen every session close.
previous=""
for _ in $(seq 1 60); do
  now=$(sql -c 'SELECT name, quota_used, ratio_credit FROM ftp_users ORDER BY name')
  [ "$now" = "$previous" ] && break
  previous=$now
  sleep 1
done

# ---- the rows
sql -c "$intact_query" >"$work/rows-after.txt"
intact=$(python3 - "$work/rows-before.txt" "$work/rows-after.txt" <<'EOF'
import sys
before = open(sys.argv[1]).read().splitlines()
after = open(sys.argv[2]).read().splitlines()
print(sum(1 for a, b in zip(before, after) if a == b) if len(before) == len(after) else 0)
EOF
)
sql -c 'SELECT name, quota_used, ratio_credit FROM ftp_users ORDER BY name' >"$work/figures.txt"
read -r quota_ok credit_ok stored_total row_total tally_gap <<<"$(python3 - "$work" "$start_credit" <<'EOF'
import os, sys
work, start = sys.argv[1], float(sys.argv[2])
tally = {}
for line in open(os.path.join(work, "tally.txt")):
    name, stored, fetched = line.split()
    tally[name] = (int(stored), int(fetched))
quota_ok = credit_ok = stored_total = row_total = tally_gap = 0
for line in open(os.path.join(work, "figures.txt")):
    name, used, credit = line.split()
    home = os.path.join(work, "drive", name)
    on_disk = sum(os.path.getsize(os.path.join(home, f)) for f in os.listdir(home) if f != "seed.bin")
    stored, fetched = tally.get(name, (0, 0))
    stored_total += on_disk
    row_total += int(used)
    tally_gap += abs(on_disk - stored)
    quota_ok += int(used) == on_disk
    credit_ok += abs(float(credit) - (start + on_disk - fetched)) < 0.5
print(quota_ok, credit_ok, stored_total, row_total, tally_gap)
EOF
)"
log "rows intact $intact/$accounts, quota $quota_ok/$accounts, credit $credit_ok/$accounts"

value_of() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
alive="yes"
for n in 0 1; do kill -0 "${pids[$n]}" 2>/dev/null || alive="NO: server $n is gone"; done
memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
daemon_note=""
[ -n "${TWO_DAEMON:-}" ] && daemon_note=" The servers ran \`${TWO_DAEMON}\`."
{
  echo "# Two servers, one PostgreSQL database"
  echo
  echo "Run on $started, Velto $(git -C "$repo" rev-parse --short HEAD), by \`bash bench/two_servers.sh\`.$daemon_note"
  echo "Machine: $(nproc) cores, $memory memory, $(uname -r); load average $load_before before the run" \
    "and $load_after at its end.${TWO_NOTE:+ $TWO_NOTE}"
  echo "Two VeltoDaemon servers, each with its own settings file, serve one domain from one PostgreSQL" \
    "database of the script's own (ODBC, the shipped schema, \`CacheTTL\` at its default of 60 s)." \
    "$clients clients, half on each server, run sessions back to back for $seconds s; each session logs in" \
    "as one of $accounts accounts (client t in round r takes account (t + r) mod $accounts, so every" \
    "account works on both servers), stores a file of 1 to 4 KiB and, every other round, fetches the" \
    "account's seed file of $seed_bytes bytes. Every account has quota on and a bytes-overall ratio of" \
    "1:1 starting at $start_credit."
  echo "The servers were still running at the end: $alive."
  echo
  echo "| Server | logins (sessions) per second | sessions | errors | p50 ms | p99 ms |"
  echo "|---|---|---|---|---|---|"
  for n in 0 1; do
    echo "| $n | $(value_of "$line" "server${n}_per_second") | $(value_of "$line" "server${n}_sessions")" \
      "| $(value_of "$line" "server${n}_errors") | $(value_of "$line" "server${n}_p50_ms")" \
      "| $(value_of "$line" "server${n}_p99_ms") |"
  done
  echo
  echo "Rows checked after the run ($accounts accounts):"
  echo
  echo "- rows intact (name, password, home, rule, quota maximum, ratio, switches, notes as inserted):" \
    "$intact of $accounts"
  echo "- quota used equal to the bytes the account's home holds: $quota_ok of $accounts" \
    "(rows $row_total bytes in all, files $stored_total)"
  echo "- ratio credit equal to the start plus the bytes stored minus the bytes fetched: $credit_ok of $accounts"
  echo "- bytes the clients saw confirmed and bytes on disk differ by $tally_gap in all"
  first_error=$(sed -n 's/.* error=//p' <<<"$line")
  [ -n "$first_error" ] && echo "- first error: $first_error"
  true
} >"$work/section.md"
bash bench/results_section.sh two-servers "$results" <"$work/section.md"
cat "$work/section.md"
log "written to $results"
[ "$intact" = "$accounts" ] && [ "$quota_ok" = "$accounts" ] && [ "$credit_ok" = "$accounts" ] || exit 1
exit "$status"
