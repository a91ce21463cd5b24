#!/usr/bin/env bash
# bench/retr_ab.sh ROUNDS NAME=DAEMON...: plain RETR of 1 GiB from several
# VeltoDaemon builds side by side on one file tree, taking turns round by
# round (the first build moves on by one each round), for before/after
# comparisons of the download path:
#
#   bash bench/retr_ab.sh 9 before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#
# Per round and build one line (MB/s, the server's CPU per GiB); then each
# build's medians and range, and from one further download each, measures
# that other work on the machine moves little: per GiB, the server thread's
# system calls, sendfile calls and bytes per call (from `perf stat`, "n/a"
# without perf), and the times it went to sleep (voluntary context
# switches from /proc: waits for room in the socket) and was preempted.
#
# RETR_TLS=1 downloads under TLS (AUTH TLS, PROT P) instead: the calls
# counted are then the sends (one or more TLS records each) and the file
# reads, with the segments the server thread hands to the loopback device.
#
# Knobs (environment): BENCH_BUILD (where ftp_bench is built, default
# build), RETR_MIB (the file's size, default 1024), RETR_TLS (0).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=retr_ab
source bench/common.sh

rounds=$1
shift
build=${BENCH_BUILD:-build}
mib=${RETR_MIB:-1024}
bytes=$((mib * 1024 * 1024))
tls=${RETR_TLS:-0}
ab_workspace retr-ab

mkdir -p "$work/drive/data"
if [ "$tls" = 1 ]; then
  mkdir -p "$work/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" >/dev/null 2>&1
fi
dd if=/dev/zero of="$work/drive/data/big.bin" bs=1M count="$mib" status=none

start_builds 500 "$@"

retr() {
  "$tool" retr --port "${port[$1]}" --user bench --pass bench --server-pid "${pid[$1]}" --path big.bin \
    --bytes "$bytes" --repeat 1 --tls "$tls" 2>/dev/null | tail -n1 || true
}

# The first download of the file computes its checksum (reads, no
# sendfile); the second finds the server thread, the busiest one.
for n in "${names[@]}"; do
  retr "$n" >/dev/null
  thread_ticks "${pid[$n]}" >"$work/$n/ticks.before"
  retr "$n" >/dev/null
  thread_ticks "${pid[$n]}" >"$work/$n/ticks.after"
  thread[$n]=$(busiest_thread "$work/$n/ticks.before" "$work/$n/ticks.after")
done

log "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
count=${#names[@]}
for r in $(seq "$rounds"); do
  for i in $(seq 0 $((count - 1))); do
    n=${names[$(((i + r) % count))]}
    line=$(retr "$n")
    echo "round $r $n mbps=$(field_value mbps "$line") cpu_s_per_gib=$(field_value cpu_s_per_gib "$line")" \
      "load=$(cut -d' ' -f1 /proc/loadavg)"
    printf '%s\t%s\n' "$(field_value mbps "$line")" "$(field_value cpu_s_per_gib "$line")" >>"$work/$n/rounds.tsv"
  done
done
log "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# switches TID: "voluntary nonvoluntary" context switches so far.
switches() {
  awk '/^voluntary_ctxt_switches/ {v = $2} /^nonvoluntary_ctxt_switches/ {n = $2} END {print v, n}' \
    "/proc/$1/task/$2/status"
}
# calls NAME: the server thread's system calls and sendfile calls (under
# TLS: sends, file reads and loopback segments) per GiB over one download,
# "n/a" without perf; then its sleeps and preemptions per GiB.
per_gib() { awk -v c="$1" -v b="$bytes" 'BEGIN {printf "%.0f", c * 1073741824 / b}'; }
if [ "$tls" = 1 ]; then
  send_call=sendto
  events=raw_syscalls:sys_enter,syscalls:sys_enter_sendto,syscalls:sys_enter_read,net:net_dev_xmit
else
  send_call=sendfile
  events=raw_syscalls:sys_enter,syscalls:sys_enter_sendfile64
fi
calls() {
  local n=$1 out=$work/$1/perf.txt s0 s1 all=n/a send=n/a more=""
  read -ra s0 <<<"$(switches "${pid[$n]}" "${thread[$n]}")"
  if command -v perf >/dev/null &&
    perf stat -x, -e "$events" -t "${thread[$n]}" -o "$out" \
      -- "$tool" retr --port "${port[$n]}" --user bench --pass bench --path big.bin --bytes "$bytes" \
      --repeat 1 --tls "$tls" >/dev/null 2>&1; then
    all=$(per_gib "$(grep raw_syscalls "$out" | cut -d, -f1)")
    send=$(per_gib "$(grep "sys_enter_$send_call" "$out" | cut -d, -f1)")
    if [ "$tls" = 1 ]; then
      more=" read_per_gib=$(per_gib "$(grep sys_enter_read "$out" | cut -d, -f1)")"
      more+=" segments_per_gib=$(per_gib "$(grep net_dev_xmit "$out" | cut -d, -f1)")"
    fi
  else
    retr "$n" >/dev/null
  fi
  read -ra s1 <<<"$(switches "${pid[$n]}" "${thread[$n]}")"
  local per_call=n/a
  [[ "$send" =~ ^[0-9]+$ ]] && [ "$send" -gt 0 ] && per_call=$((1073741824 / send))
  echo "syscalls_per_gib=$all ${send_call}_per_gib=$send bytes_per_$send_call=$per_call$more" \
    "sleeps_per_gib=$(per_gib $((s1[0] - s0[0]))) preempted_per_gib=$(per_gib $((s1[1] - s0[1])))"
}

median() { sort -n | awk '{a[NR] = $1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}'; }
spread() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }
what=RETR
[ "$tls" = 1 ] && what="TLS RETR"
echo "medians of $rounds rounds (range): $what MB/s, server CPU s/GiB | one further download each, per GiB"
for n in "${names[@]}"; do
  echo "$n mbps=$(cut -f1 "$work/$n/rounds.tsv" | median) ($(cut -f1 "$work/$n/rounds.tsv" | spread))" \
    "cpu_s_per_gib=$(cut -f2 "$work/$n/rounds.tsv" | median) ($(cut -f2 "$work/$n/rounds.tsv" | spread)) |" \
    "$(calls "$n")"
done
