#!/usr/bin/env bash
# bench/ab.sh ROUNDS NAME=DAEMON...: runs several VeltoDaemon builds side by
# side on one file tree and lets them take turns round by round: per round
# and build one 1 GiB RETR, one 1 GiB STOR and 5 s of short sessions with 50
# clients (password logins). Prints one line per round and build; for
# before/after comparisons of a change, where bench/run.sh compares peers.
#
#   bash bench/ab.sh 3 before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#
# Knobs (environment): BENCH_BUILD (where ftp_bench is built, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=ab
source bench/common.sh

rounds=$1
shift
build=${BENCH_BUILD:-build}
cmake --build "$build" --target ftp_bench >&2
tool=$build/bin/ftp_bench
work=$(mktemp -d /tmp/velto-ab.XXXXXX)
declare -A pid=() port=()
names=()
cleanup() {
  local n
  for n in "${names[@]}"; do kill "${pid[$n]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/drive/data/upload" "$work/drive/data/small"
dd if=/dev/zero of="$work/drive/data/big.bin" bs=1M count=1024 status=none
head -c 4096 /dev/urandom >"$work/drive/data/small/small.bin"

for spec in "$@"; do
  n=${spec%%=*}
  names+=("$n")
  port[$n]=$(free_port)
  mkdir -p "$work/$n/bin" "$work/$n/units"
  cp "${spec#*=}" "$work/$n/bin/VeltoDaemon"
  cat >"$work/$n/bin/VeltoDaemon.ini" <<INI
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$(free_port)
[DOMAINS]
Domain1=127.0.0.1||${port[$n]}|Bench|1|1|0
[Domain1]
EncryptPasswords=FALSE
Logging=FALSE
User1=bench|1|0
[USER=bench|1]
Password=bench
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
INI
  (cd "$work/$n" && exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/$n/run" \
    VELTO_UNIT_DIR="$work/$n/units" VELTO_DRIVES="C=$work/drive" \
    "$work/$n/bin/VeltoDaemon" >"$work/$n/out.txt" 2>&1) &
  pid[$n]=$!
done
for n in "${names[@]}"; do
  wait_listening "${port[$n]}" || { cat "$work/$n/out.txt" >&2; log "$n did not start"; exit 1; }
done

# run NAME MODE ARGS...: the tool's last line against build NAME.
run() {
  local n=$1 mode=$2
  shift 2
  "$tool" "$mode" --port "${port[$n]}" --user bench --pass bench --server-pid "${pid[$n]}" "$@" 2>/dev/null |
    tail -n1 || true
}
pick() { grep -o "$1=[0-9.]*" <<<"$2" | head -n1; }

# One untimed download each: every build starts from a warm file cache.
for n in "${names[@]}"; do run "$n" retr --path big.bin --bytes 1073741824 --repeat 1 >/dev/null; done
for r in $(seq "$rounds"); do
  for n in "${names[@]}"; do
    retr=$(run "$n" retr --path big.bin --bytes 1073741824 --repeat 1)
    stor=$(run "$n" stor --path upload/ab.bin --bytes 1073741824 --repeat 1)
    rm -f "$work/drive/data/upload/ab.bin"
    sessions=$(run "$n" sessions --clients 50 --seconds 5 --timeout 10 --dir small --file small.bin)
    echo "round $r $n retr $(pick mbps "$retr") $(pick cpu_s_per_gib "$retr")" \
      "| stor $(pick mbps "$stor") $(pick cpu_s_per_gib "$stor")" \
      "| sessions $(pick per_second "$sessions") $(pick cpu_us_per_session "$sessions") $(pick errors "$sessions")"
  done
done
