#!/usr/bin/env bash
# bench/ab.sh ROUNDS NAME=DAEMON...: runs several VeltoDaemon builds side by
# side on one file tree and lets them take turns round by round: per round
# and build one 1 GiB RETR, one 1 GiB STOR and 5 s of short sessions with 50
# clients (password logins). Prints one line per round and build, then the
# medians of each build and, from one further run of short sessions per
# build, the system calls per session of its server thread; for
# before/after comparisons of a change, where bench/run.sh compares peers.
#
#   bash bench/ab.sh 3 before=/tmp/old/build/bin/VeltoDaemon after=build/bin/VeltoDaemon
#
# Each build listens for passive connections on a range of 1,000 ports of
# its own below the system's dynamic range: without one every PASV would
# bind a port of that range, and the runs would measure the kernel's search
# through the TIME_WAIT connections that the runs before left behind.
#
# The server thread is the build's busiest thread in user space during a
# first, untimed run of short sessions; its CPU time comes from /proc, its
# system calls from `perf stat` (raw_syscalls:sys_enter), counted in a run
# of their own because counting slows a server by up to a tenth.
#
# With AB_ONLY=stor each round is one plain and one TLS (AUTH TLS, PROT P)
# 1 GiB STOR per build instead, the first build of a round moving on by one
# every round; uploads are cheap enough for many rounds, and the spread of a
# shared machine needs them. BENCH_TMP puts the work folder, and so the
# uploaded files, on the file system to measure (default /tmp).
#
#   AB_ONLY=stor BENCH_TMP=/mnt/ext4 bash bench/ab.sh 12 before=... after=...
#
# Knobs (environment): BENCH_BUILD (where ftp_bench is built, default
# build), AB_SECONDS (length of each sessions run, default 5), AB_ONLY,
# BENCH_TMP.
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=ab
source bench/common.sh

rounds=$1
shift
build=${BENCH_BUILD:-build}
seconds=${AB_SECONDS:-5}
ab_workspace ab

only=${AB_ONLY:-}
mkdir -p "$work/drive/data/upload" "$work/drive/data/small"
head -c 4096 /dev/urandom >"$work/drive/data/small/small.bin"
if [ "$only" = stor ]; then
  mkdir -p "$work/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" >/dev/null 2>&1
else
  dd if=/dev/zero of="$work/drive/data/big.bin" bs=1M count=1024 status=none
fi

start_builds 1000 "$@"

# run NAME MODE ARGS...: the tool's last line against build NAME.
run() {
  local n=$1 mode=$2
  shift 2
  "$tool" "$mode" --port "${port[$n]}" --user bench --pass bench --server-pid "${pid[$n]}" "$@" 2>/dev/null |
    tail -n1 || true
}
sessions() { run "$1" sessions --clients 50 --seconds "$2" --timeout 10 --dir small --file small.bin; }
pick() { grep -o "$1=[0-9.]*" <<<"$2" | head -n1 || true; }
# served LINE: the sessions a sessions run served, failed ones too.
served() {
  local done failed
  done=$(field_value sessions "$1")
  failed=$(field_value errors "$1")
  echo $((${done:-0} + ${failed:-0}))
}

# ticks PID: "TID TICKS" per thread.
hz=$(getconf CLK_TCK)
median() { grep -E '^[0-9.]+$' | sort -n | awk '{a[NR] = $1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}'; }

# stor NAME TLS: one 1 GiB upload's tool line; a file that did not arrive
# whole fails it.
stor() {
  local line stored file=$work/drive/data/upload/ab.bin
  line=$(run "$1" stor --path upload/ab.bin --bytes 1073741824 --repeat 1 --tls "$2")
  stored=$(stat -c %s "$file" 2>/dev/null || echo 0)
  rm -f "$file"
  [ "$stored" = 1073741824 ] || line="ok=0 error=the stored file has $stored bytes"
  echo "$line"
}

if [ "$only" = stor ]; then
  log "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  for r in $(seq "$rounds"); do
    for k in "${!names[@]}"; do
      n=${names[$(((k + r - 1) % ${#names[@]}))]}
      plain=$(stor "$n" 0)
      tls=$(stor "$n" 1)
      echo "round $r $n stor $(pick mbps "$plain") $(pick cpu_s_per_gib "$plain")" \
        "| tls stor $(pick mbps "$tls") $(pick cpu_s_per_gib "$tls") $(grep -o 'error=.*' <<<"$plain$tls" || true)"
      printf '%s\t%s\t%s\t%s\n' "$(field_value mbps "$plain")" "$(field_value cpu_s_per_gib "$plain")" \
        "$(field_value mbps "$tls")" "$(field_value cpu_s_per_gib "$tls")" >>"$work/$n/rounds.tsv"
    done
  done
  log "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "medians of $rounds rounds: STOR MB/s, s/GiB | TLS STOR MB/s, s/GiB"
  for n in "${names[@]}"; do
    m=()
    for c in 1 2 3 4; do m+=("$(cut -f"$c" "$work/$n/rounds.tsv" | median)"); done
    echo "$n stor ${m[0]} ${m[1]} | tls stor ${m[2]} ${m[3]}"
  done
  exit 0
fi

# One untimed download each: every build starts from a warm file cache.
# One untimed sessions run each finds its server thread: the one with the
# most user-space CPU. By all CPU the background sender, nearly all kernel
# time (the loopback delivery of its sends), comes close to the server
# thread and was taken for it in some runs.
for n in "${names[@]}"; do
  run "$n" retr --path big.bin --bytes 1073741824 --repeat 1 >/dev/null
  thread_ticks "${pid[$n]}" user >"$work/$n/ticks.before"
  sessions "$n" 2 >/dev/null
  thread_ticks "${pid[$n]}" user >"$work/$n/ticks.after"
  thread[$n]=$(busiest_thread "$work/$n/ticks.before" "$work/$n/ticks.after")
  log "$n: server thread ${thread[$n]}"
done

for r in $(seq "$rounds"); do
  for n in "${names[@]}"; do
    retr=$(run "$n" retr --path big.bin --bytes 1073741824 --repeat 1)
    stor=$(run "$n" stor --path upload/ab.bin --bytes 1073741824 --repeat 1)
    rm -f "$work/drive/data/upload/ab.bin"
    before=$(stat_ticks "/proc/${pid[$n]}/task/${thread[$n]}/stat")
    s=$(sessions "$n" "$seconds")
    after=$(stat_ticks "/proc/${pid[$n]}/task/${thread[$n]}/stat")
    served=$(served "$s")
    thread_us=n/a
    [ "$served" -gt 0 ] && thread_us=$(((after - before) * 1000000 / hz / served))
    echo "round $r $n retr $(pick mbps "$retr") $(pick cpu_s_per_gib "$retr")" \
      "| stor $(pick mbps "$stor") $(pick cpu_s_per_gib "$stor")" \
      "| sessions $(pick per_second "$s") $(pick cpu_us_per_session "$s") thread_us_per_session=$thread_us" \
      "$(pick errors "$s")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(field_value mbps "$retr")" "$(field_value cpu_s_per_gib "$retr")" \
      "$(field_value mbps "$stor")" "$(field_value cpu_s_per_gib "$stor")" "$(field_value per_second "$s")" \
      "$(field_value cpu_us_per_session "$s")" "$thread_us" "$(field_value errors "$s")" >>"$work/$n/rounds.tsv"
  done
done

# syscalls NAME: the server thread's system calls per session served, over
# one run of short sessions; "n/a" without perf.
syscalls() {
  local n=$1 out=$work/$1/perf.txt s count
  command -v perf >/dev/null || { echo n/a; return; }
  perf stat -x, -e raw_syscalls:sys_enter -t "${thread[$n]}" -o "$out" -- sleep "$((seconds + 1))" &
  local counter=$!
  sleep 0.2
  s=$(sessions "$n" "$seconds")
  wait "$counter" || { echo n/a; return; }
  count=$(grep raw_syscalls "$out" | cut -d, -f1)
  [[ "$count" =~ ^[0-9]+$ ]] && [ "$(served "$s")" -gt 0 ] || { echo n/a; return; }
  echo $((count / $(served "$s")))
}

echo "medians of $rounds rounds: RETR MB/s, s/GiB | STOR MB/s, s/GiB | sessions/s, CPU µs per session of the" \
  "process and of its server thread, errors | the server thread's system calls per session (one further run)"
for n in "${names[@]}"; do
  m=()
  for c in 1 2 3 4 5 6 7 8; do m+=("$(cut -f"$c" "$work/$n/rounds.tsv" | median)"); done
  echo "$n retr ${m[0]} ${m[1]} | stor ${m[2]} ${m[3]} | sessions ${m[4]} ${m[5]} ${m[6]} errors=${m[7]} |" \
    "syscalls_per_session=$(syscalls "$n")"
done
