#!/usr/bin/env bash
# bench/run.sh: builds Velto, starts VeltoDaemon and vsftpd side by side on
# loopback with equivalent settings, runs ftp_bench against both, measures
# the loopback TCP ceiling and writes its section of bench/results.md.
#
# Everything lives in one temporary folder that is removed at the end; both
# servers run in the foreground as children of this script and are stopped
# by it. Nothing listens beyond 127.0.0.1.
#
# Knobs (environment): BENCH_SECONDS (per sessions run, default 10),
# BENCH_BIG_MIB (size of the big file, default 1024), BENCH_IDLE (idle
# sessions, default 1000), BENCH_BUILD (build folder, default build),
# BENCH_LIST_ROUNDS (listings per LIST figure, default 9), BENCH_ONLY (a
# comma list of figures to run: transfers, list, sessions, idle; a partial
# run prints its table and writes it only to BENCH_RESULTS when set),
# BENCH_SECTION (the section of the results file it writes, default
# benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

# It mounts file systems (the listed folder's, the ftp user's home): in a
# mount namespace of its own, so that nothing stays mounted after it and
# nobody else on the machine sees them.
if [ -z "${VELTO_BENCH_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env VELTO_BENCH_NAMESPACE=1 bash "$repo/bench/run.sh" "$@"
fi

seconds=${BENCH_SECONDS:-10}
big_mib=${BENCH_BIG_MIB:-1024}
idle_sessions=${BENCH_IDLE:-1000}
build=${BENCH_BUILD:-build}
only=${BENCH_ONLY:-}
if [ -z "$only" ]; then
  results=${BENCH_RESULTS:-$repo/bench/results.md}
else
  results=${BENCH_RESULTS:-}
fi
section=${BENCH_SECTION:-benchmark}
# Whether figure $1 runs.
want() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

log_name=bench
source bench/common.sh

# ---- vsftpd from Debian --------------------------------------------------
# The package's own install would start it as a system service on every
# address; the benchmark only needs the program. Its libraries come in with
# apt-get, the program is unpacked from Debian's package into a cache.
find_vsftpd() {
  if [ -x /usr/sbin/vsftpd ]; then
    echo /usr/sbin/vsftpd
    return
  fi
  local cache=${VELTO_BENCH_CACHE:-/var/cache/velto-bench}
  if [ ! -x "$cache/root/usr/sbin/vsftpd" ]; then
    log "fetching vsftpd from Debian into $cache"
    mkdir -p "$cache"
    chmod 777 "$cache"  # apt-get download runs as its own unprivileged user
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      libcap2 libpam0g libssl3 libwrap0 >&2
    (cd "$cache" && rm -f vsftpd_*.deb && apt-get download -qq vsftpd >&2 &&
      dpkg-deb -x vsftpd_*.deb root)
  fi
  echo "$cache/root/usr/sbin/vsftpd"
}


# Resident memory in KiB of a process and all its descendants; with "Pss"
# as $2 the proportional share instead (shared pages split between users),
# or "n/a" when a process hides it (a process that made itself undumpable
# is readable only with the right to trace it).
tree_memory() {
  local root=$1 field=${2:-VmRSS} total=0 p kb
  for p in $root $(descendants "$root"); do
    if [ "$field" = Pss ]; then
      kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || { echo n/a; return; }
    else
      kb=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/status" 2>/dev/null || true)
    fi
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

descendants() {
  # One pass over /proc: parent -> children, then a walk from $1. The name
  # in a stat line may hold blanks, so fields are counted after its ")".
  awk -v root="$1" '
    { line = $0; sub(/.*\) /, "", line); split(line, f, " "); kids[f[2]] = kids[f[2]] " " $1 }
    END {
      queue = root
      while (queue != "") {
        n = split(queue, q, " "); queue = ""
        for (i = 1; i <= n; i++) {
          m = split(kids[q[i]], c, " ")
          for (j = 1; j <= m; j++) { print c[j]; queue = queue " " c[j] }
        }
      }
    }' /proc/[0-9]*/stat 2>/dev/null || true
}

field() {  # field NAME LINE: the value of NAME=... in a tool line ("error" takes the rest)
  local name=$1 line=$2
  if [ "$name" = error ]; then
    [[ $line == *" error="* || $line == error=* ]] && echo "${line#*error=}"
    return 0
  fi
  echo "$line" | tr ' ' '\n' | sed -n "s/^$name=//p" | head -n1
}

# ---- set-up ---------------------------------------------------------------
# The machine as the run found it: other work on it moves the figures.
mem_gib=$(awk '/^MemTotal:/ {printf "%.0f", $2 / 1048576}' /proc/meminfo)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
build_tools "$build" ftp_bench
tool=$repo/$build/bin/ftp_bench
daemon=$repo/$build/bin/VeltoDaemon
vsftpd=$(find_vsftpd)

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/velto-bench.XXXXXX)
chmod 755 "$work"
velto_pid="" vsftpd_pid="" idle_pid="" many_dev="" mounts=()
cleanup() {
  for p in $idle_pid $velto_pid $vsftpd_pid; do
    kill "$p" 2>/dev/null || true
  done
  for p in $idle_pid $velto_pid $vsftpd_pid; do
    wait "$p" 2>/dev/null || true
  done
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || true; done
  [ -n "$many_dev" ] && losetup -d "$many_dev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

data=$work/drive/data  # the same files for both servers
log "preparing files in $data"
mkdir -p "$data/many" "$data/small" "$data/upload"
want transfers && dd if=/dev/zero of="$data/big.bin" bs=1M count="$big_mib" status=none
head -c 4096 /dev/urandom >"$data/small/small.bin"
# many/ is a file system of its own (ext4 on a loop device), so that a cold
# listing finds it unmounted and mounted again since the last one: its
# entries out of the kernel's dentry and inode caches, for both servers.
truncate -s 256M "$work/many.img"
mkfs.ext4 -q -F "$work/many.img"
many_dev=$(losetup -f --show "$work/many.img")
mount "$many_dev" "$data/many"
mounts+=("$data/many")
rmdir "$data/many/lost+found"
(cd "$data/many" && for i in $(seq -w 1 10000); do echo "file $i" >"file-$i.txt"; done)
chmod -R a+rX "$work/drive"
# vsftpd's anonymous root is its ftp user's home. Rather than add a user to
# the system, an existing system user's home shows the data folder, in
# this run's mount namespace only.
ftp_user=backup
ftp_home=$(getent passwd "$ftp_user" | cut -d: -f6)
[ -d "$ftp_home" ] || { log "the home of user $ftp_user ($ftp_home) is missing"; exit 1; }
chown "$ftp_user" "$data/upload"  # vsftpd stores as that user
big_bytes=$((big_mib * 1024 * 1024))
if [ $((big_mib % 1024)) -eq 0 ]; then size_text="$((big_mib / 1024)) GiB"; else size_text="$big_mib MiB"; fi

# Passive ranges below the ephemeral range so clients never collide with them.
pasv_base=$((10000 + (RANDOM % 8) * 2500))

# ---- vsftpd --------------------------------------------------------------
vs_port=$(free_port)
mkdir -p "$work/vsftpd/empty"
chmod 755 "$work/vsftpd/empty"
cat >"$work/vsftpd/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vs_port
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
ftp_username=$ftp_user
nopriv_user=nobody
secure_chroot_dir=$work/vsftpd/empty
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
pasv_enable=YES
pasv_min_port=$pasv_base
pasv_max_port=$((pasv_base + 1199))
port_enable=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=0
max_per_ip=0
idle_session_timeout=600
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
tcp_wrappers=NO
ssl_enable=NO
EOF
chmod 600 "$work/vsftpd/vsftpd.conf"
mount --bind "$data" "$ftp_home"
mounts+=("$ftp_home")
mount "$many_dev" "$ftp_home/many"
mounts+=("$ftp_home/many")
"$vsftpd" "$work/vsftpd/vsftpd.conf" >"$work/vsftpd/out.txt" 2>&1 &
vsftpd_pid=$!

# Unmounts many/ wherever it is mounted and mounts it again; a process
# that just ended may still hold it for a moment.
cat >"$work/remount.sh" <<EOF
for m in "$ftp_home/many" "$data/many"; do
  for i in \$(seq 1 50); do umount "\$m" 2>/dev/null && break; sleep 0.1; done
  if mountpoint -q "\$m"; then echo "cannot unmount \$m" >&2; exit 1; fi
done
mount "$many_dev" "$data/many" && mount "$many_dev" "$ftp_home/many"
EOF

# ---- Velto ---------------------------------------------------------------
velto_port=$(free_port)
admin_port=$(free_port)
mkdir -p "$work/velto/bin" "$work/velto/units"
cp "$daemon" "$work/velto/bin/VeltoDaemon"
cat >"$work/velto/bin/VeltoDaemon.ini" <<EOF
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$admin_port
PASVPortStart=$((pasv_base + 1200))
PASVPortRange=1200
[DOMAINS]
Domain1=127.0.0.1||$velto_port|Bench|1|0|0
[Domain1]
EncryptPasswords=FALSE
Logging=FALSE
User1=bench|1|0
[USER=bench|1]
Password=bench
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
EOF
(cd "$work/velto" &&
  exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/velto/run" \
    VELTO_UNIT_DIR="$work/velto/units" VELTO_DRIVES="C=$work/drive" \
    "$work/velto/bin/VeltoDaemon" >"$work/velto/out.txt" 2>&1) &
velto_pid=$!

wait_listening "$vs_port" || { cat "$work/vsftpd/out.txt" >&2; log "vsftpd did not start"; exit 1; }
wait_listening "$velto_port" || { cat "$work/velto/out.txt" >&2; log "VeltoDaemon did not start"; exit 1; }
log "vsftpd on $vs_port (pid $vsftpd_pid), VeltoDaemon on $velto_port (pid $velto_pid)"

velto_args=(--port "$velto_port" --user bench --pass bench)
vsftpd_args=(--port "$vs_port" --user anonymous --pass bench@localhost)

# run_tool SERVER MODE ARGS...: the tool's line; a failing run still yields it.
run_tool() {
  local server=$1; shift
  local mode=$1; shift
  local -n args="${server}_args"
  "$tool" "$mode" "${args[@]}" "$@" 2>/dev/null | tail -n1 || true
}

# ---- measurements ---------------------------------------------------------
# Each figure: "name|unit|better(high/low)|velto value or n/a: reason|vsftpd value".
declare -a rows
add_row() { rows+=("$1|$2|$3|$4|$5"); }

# value_of LINE KEY: the figure, or "n/a: reason" when the run failed.
value_of() {
  local line=$1 key=$2
  if [ "$(field ok "$line")" = 1 ]; then
    field "$key" "$line"
  else
    local why
    why=$(field error "$line")
    echo "n/a: ${why:-$line}"
  fi
}

tcp_mbps=n/a
if want transfers; then
  log "loopback TCP ceiling"
  tcp_line=$("$tool" tcp --bytes "$big_bytes" --repeat 3 || true)
  tcp_mbps=$(value_of "$tcp_line" mbps)
fi

declare -A probe
for s in velto vsftpd; do
  probe[$s]=$(run_tool $s probe --dir small --file small.bin)
  log "$s probe: ${probe[$s]}"
done

want transfers && for mode in retr stor; do
  declare -A v=()
  for s in velto vsftpd; do
    if [ "$mode" = retr ]; then
      line=$(run_tool $s retr --path big.bin --bytes "$big_bytes" --repeat 3)
    else
      line=$(run_tool $s stor --path "upload/$s.bin" --bytes "$big_bytes" --repeat 3)
      stored=$(stat -c %s "$data/upload/$s.bin" 2>/dev/null || echo 0)
      if [ "$(field ok "$line")" = 1 ] && [ "$stored" != "$big_bytes" ]; then
        line="ok=0 error=the stored file has $stored bytes of $big_bytes"
      fi
      rm -f "$data/upload/$s.bin"
    fi
    log "$s $mode: $line"
    v[$s]=$(value_of "$line" mbps)
  done
  upper=$(echo "$mode" | tr a-z A-Z)
  add_row "$upper of a $size_text file" "MB/s" high "${v[velto]}" "${v[vsftpd]}"
  [ "$mode" = retr ] && velto_retr=${v[velto]}
done

# LIST, cold: each listing right after a change of the folder (one file
# renamed, and the listing must show the new name) and a new mount of its
# file system (remount.sh above); repeated: the folder
# unchanged since a first, untimed listing, which Velto then serves from
# its listing cache. Best of list_rounds for every server alike: the
# machine may be shared, and a listing is short enough for one stray
# process to move its time.
list_rounds=${BENCH_LIST_ROUNDS:-9}
declare -A cold=() warm=()
list_load_start=$(cut -d' ' -f1-3 /proc/loadavg)
want list && for s in velto vsftpd; do
  line=$(run_tool $s list --path many --lines 10000 --repeat "$list_rounds" --cold-file "$data/many/file-00001.txt" \
    --cold-command "bash $work/remount.sh")
  log "$s list cold: $line"
  cold[$s]=$(value_of "$line" best_seconds)
  line=$(run_tool $s list --path many --lines 10000 --repeat "$list_rounds" --warmup 1)
  log "$s list repeated: $line"
  warm[$s]=$(value_of "$line" best_seconds)
done
list_load_end=$(cut -d' ' -f1-3 /proc/loadavg)
if want list; then
  add_row "LIST of 10,000 files, cold (first after a change)" "s" low "${cold[velto]}" "${cold[vsftpd]}"
  add_row "LIST of 10,000 files, repeated (folder unchanged)" "s" low "${warm[velto]}" "${warm[vsftpd]}"
fi

want sessions && for clients in 50 200; do
  declare -A sps=() p50=() p99=() errs=()
  for s in velto vsftpd; do
    if [ "$(field ok "${probe[$s]}")" != 1 ]; then
      # A server that cannot finish one session would only be hammered.
      why="n/a: short session fails: $(field error "${probe[$s]}")"
      sps[$s]=$why p50[$s]=$why p99[$s]=$why errs[$s]=$why
      continue
    fi
    line=$(run_tool $s sessions --clients "$clients" --seconds "$seconds" --timeout 10 --dir small --file small.bin)
    log "$s sessions x$clients: $line"
    sps[$s]=$(value_of "$line" per_second)
    p50[$s]=$(value_of "$line" p50_ms)
    p99[$s]=$(value_of "$line" p99_ms)
    errs[$s]=$(field errors "$line")
    errs[$s]=${errs[$s]:-${sps[$s]}}
  done
  add_row "Short sessions, $clients clients: sessions/s" "1/s" high "${sps[velto]}" "${sps[vsftpd]}"
  add_row "Short sessions, $clients clients: p50 session time" "ms" low "${p50[velto]}" "${p50[vsftpd]}"
  add_row "Short sessions, $clients clients: p99 session time" "ms" low "${p99[velto]}" "${p99[vsftpd]}"
  add_row "Short sessions, $clients clients: errors" "count" low "${errs[velto]}" "${errs[vsftpd]}"
done

# start_idle SERVER: the idle run in the background, holding until released.
start_idle() {
  local -n args="${1}_args"
  "$tool" idle "${args[@]}" --clients "$idle_sessions" --timeout 10 --hold 300 \
    --ready-file "$work/ready" --release-file "$work/release" >"$work/idle.txt" 2>&1 &
}

per_session() {  # per_session BEFORE AFTER: KiB per idle session
  if [ "$1" = n/a ] || [ "$2" = n/a ]; then
    echo "n/a: memory maps of the server's processes not readable here"
    return
  fi
  awk -v a="$2" -v b="$1" -v n="$idle_sessions" 'BEGIN {printf "%.1f", (a - b) / n}'
}

declare -A rss=() pss=()
want idle && for s in velto vsftpd; do
  pid_var=${s}_pid
  pid=${!pid_var}
  rss_before=$(tree_memory "$pid")
  pss_before=$(tree_memory "$pid" Pss)
  rm -f "$work/ready" "$work/release"
  start_idle $s
  idle_pid=$!
  for _ in $(seq 1 1200); do
    [ -f "$work/ready" ] && break
    sleep 0.1
  done
  sleep 2  # let the sessions settle after their logins
  rss_after=$(tree_memory "$pid")
  pss_after=$(tree_memory "$pid" Pss)
  touch "$work/release"
  wait "$idle_pid" || true
  idle_pid=""
  line=$(tail -n1 "$work/idle.txt")
  log "$s idle: $line; RSS ${rss_before} -> ${rss_after} KiB, PSS ${pss_before} -> ${pss_after} KiB"
  alive=$(field alive "$line")
  if [ "$(field ok "$line")" = 1 ] && [ "${alive:-0}" = "$idle_sessions" ]; then
    rss[$s]=$(per_session "$rss_before" "$rss_after")
    pss[$s]=$(per_session "$pss_before" "$pss_after")
  else
    why=$(field error "$line")
    rss[$s]="n/a: ${why:-only ${alive:-0} of $idle_sessions sessions stayed open}"
    pss[$s]=${rss[$s]}
  fi
done
if want idle; then
  add_row "Resident memory per idle session ($idle_sessions open)" "KiB" low "${rss[velto]}" "${rss[vsftpd]}"
  add_row "Proportional memory (PSS) per idle session, for reference" "KiB" low "${pss[velto]}" "${pss[vsftpd]}"
fi

# ---- the table -------------------------------------------------------------
is_number() { [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]; }

{
  echo "# Benchmark: VeltoDaemon and vsftpd on loopback${only:+ ($only only)}"
  echo
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $mem_gib GiB memory," \
    "load average $load_start at the start, $(uname -r)," \
    "vsftpd $("$vsftpd" -v 0>&1 | sed -n 's/.*version //p' | head -n1)," \
    "Velto $(git -C "$repo" rev-parse --short HEAD).$(want sessions && echo " Sessions runs: $seconds s each.")"
  echo "MB = 10^6 bytes. Ratio = Velto / vsftpd; \"ahead\" reads the figure's direction" \
    "(higher is better for rates, lower for times, errors and memory)."
  echo
  echo "| Figure | Unit | Velto | vsftpd | Velto/vsftpd | Velto at or ahead |"
  echo "|---|---|---|---|---|---|"
  for row in "${rows[@]}"; do
    IFS='|' read -r name unit better a b <<<"$row"
    if is_number "$a" && is_number "$b"; then
      ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf (a / b < 0.1 ? "%.3f" : "%.2f"), a / b }')
      ahead=$(awk -v a="$a" -v b="$b" -v d="$better" 'BEGIN { print ((d == "high" ? a >= b : a <= b) ? "yes" : "NO") }')
    else
      ratio="n/a" ahead="n/a"
    fi
    echo "| $name | $unit | $a | $b | $ratio | $ahead |"
  done
  echo
  if want list; then
    echo "LIST: best of $list_rounds listings for each server alike, each on a fresh session, timed from PASV" \
      "to the closing reply; cold: right after one file of the folder was renamed (the listing must show it)" \
      "and the folder's file system was unmounted and mounted again (its entries out of the kernel's caches)." \
      "Load average $list_load_start before the LIST runs and $list_load_end after them."
  fi
  if want transfers; then
    echo "Loopback TCP ceiling (one stream read as RETR reads, best of sender writes of 256 KiB, 1 MiB, 4 MiB): $tcp_mbps MB/s."
  fi
  if ! want transfers; then
    :
  elif is_number "${velto_retr:-}" && is_number "$tcp_mbps"; then
    share=$(awk -v a="$velto_retr" -v b="$tcp_mbps" 'BEGIN {printf "%.0f", 100 * a / b}')
    verdict=$(awk -v s="$share" 'BEGIN { print (s >= 90 ? "target met" : "target NOT met") }')
    echo "Velto RETR reaches $share% of it (target: 90%): $verdict."
  else
    echo "Velto RETR against the ceiling: n/a (${velto_retr:-no RETR figure})."
  fi
} >"$work/table.md"

cat "$work/table.md"
if [ -n "$results" ]; then
  bash bench/results_section.sh "$section" "$results" <"$work/table.md"
  log "written to $results"
fi
