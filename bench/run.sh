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
# BENCH_LIST_ROUNDS (listings per LIST figure, default 9),
# BENCH_TRANSFER_ROUNDS (timed runs per transfer figure, default 5), BENCH_ONLY (a
# comma list of figures to run: transfers, list, sessions, idle; a partial
# run prints its table and writes it only to BENCH_RESULTS when set),
# BENCH_TMP (where the work folder goes, default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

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
# Whether figure $1 runs.
want() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

log_name=bench
source bench/common.sh

# ---- peers from Debian ---------------------------------------------------
# The packages' own installs would start each as a system service on every
# address; the benchmark only needs the programs. Their libraries come in
# with apt-get, the programs are unpacked from Debian's packages into a cache
# (bench/peer_cache.sh: root's alone, since root runs them).
cache=${VELTO_BENCH_CACHE:-/var/cache/velto-bench}
source bench/peer_cache.sh
fetch_peers() {
  local want=(usr/sbin/vsftpd usr/sbin/pure-ftpd usr/bin/pure-pw usr/sbin/proftpd usr/lib/proftpd/mod_tls.so) f
  for f in "${want[@]}"; do
    [ -f "$cache/root/$f" ] || break
    f=""
  done
  if [ -n "$f" ]; then
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      libcap2 libpam0g libpam-modules libssl3 libwrap0 libsodium23 libacl1 libhiredis0.14 libidn2-0 \
      libmemcached11 libmemcachedutil2 libpcre2-8-0 libpcre2-posix3 zlib1g >&2
  fi
  peer_cache_ready "$cache" "${want[@]}"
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
  # cat passes over processes that end meanwhile (awk would stop there).
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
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
    }' || true
}

field() {  # field NAME LINE: the value of NAME=... in a tool line ("error" takes the rest)
  local name=$1 line=$2
  if [ "$name" = error ]; then
    [[ $line == *" error="* || $line == error=* ]] && echo "${line#*error=}"
    return 0
  fi
  echo "$line" | tr ' ' '\n' | sed -n "s/^$name=//p" | head -n1
}

# Threads of a process and all its descendants.
tree_threads() {
  local total=0 p n
  for p in $1 $(descendants "$1"); do
    n=$(awk '$1 == "Threads:" {print $2}' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

# ---- set-up ---------------------------------------------------------------
# The machine as the run found it: other work on it moves the figures.
mem_gib=$(awk '/^MemTotal:/ {printf "%.0f", $2 / 1048576}' /proc/meminfo)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
build_tools "$build" ftp_bench
tool=$repo/$build/bin/ftp_bench
daemon=$repo/$build/bin/VeltoDaemon
fetch_peers
vsftpd=$cache/root/usr/sbin/vsftpd
pureftpd=$cache/root/usr/sbin/pure-ftpd
proftpd=$cache/root/usr/sbin/proftpd

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

peers=(velto vsftpd pureftpd proftpd)
declare -A title=([velto]=Velto [vsftpd]=vsftpd [pureftpd]=pure-ftpd [proftpd]=ProFTPD)
declare -A pid=() port=() anon=() password=() version=()

work=$(mktemp -d "${BENCH_TMP:-/tmp}/velto-bench.XXXXXX")
chmod 755 "$work"
idle_pid=""
declare -A cpu_group=()
cleanup() {
  for p in $idle_pid "${pid[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in $idle_pid "${pid[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  for g in "${cpu_group[@]}"; do
    rmdir "$g" 2>/dev/null || true
  done
  rm -rf "$work"
}

# Each server runs in a CPU-accounting group of its own where the machine
# has one (cgroup v1 cpuacct or v2): a forking server's session processes
# count there even when they are never waited for. Without one, the tool
# reads the server's /proc/<pid>/stat, which counts reaped children only.
cgroup_root=""
if [ -w /sys/fs/cgroup/cpuacct ]; then
  cgroup_root=/sys/fs/cgroup/cpuacct
elif [ -f /sys/fs/cgroup/cgroup.controllers ] && [ -w /sys/fs/cgroup ]; then
  cgroup_root=/sys/fs/cgroup  # v2 alone
fi
# account SERVER: moves the server's process into its own group, before
# its first client.
account() {
  [ -n "$cgroup_root" ] || return 0
  local g=$cgroup_root/velto-bench-$$-$1
  mkdir -p "$g" 2>/dev/null && echo "${pid[$1]}" >"$g/cgroup.procs" 2>/dev/null || { rmdir "$g" 2>/dev/null; return 0; }
  cpu_group[$1]=$g
}
# cpu_args SERVER: the tool's option that reads the server's CPU time.
cpu_args() {
  local g=${cpu_group[$1]:-}
  if [ -n "$g" ] && [ -f "$g/cpuacct.usage" ]; then
    echo "--cpu-file $g/cpuacct.usage"
  elif [ -n "$g" ] && [ -f "$g/cpu.stat" ]; then
    echo "--cpu-file $g/cpu.stat"
  else
    echo "--server-pid ${pid[$1]}"
  fi
}
trap cleanup EXIT

data=$work/drive/data  # the same files for every server
log "preparing files in $data"
mkdir -p "$data/many" "$data/small" "$data/upload"
want transfers && dd if=/dev/zero of="$data/big.bin" bs=1M count="$big_mib" status=none
head -c 4096 /dev/urandom >"$data/small/small.bin"
(cd "$data/many" && for i in $(seq -w 1 10000); do echo "file $i" >"file-$i.txt"; done)
chmod -R a+rX "$work/drive"
# The peers serve anonymous and password logins as an existing system user
# whose home, inside each peer's private mount namespace, shows the data
# folder; nothing is added to the system.
ftp_user=backup
ftp_uid=$(id -u "$ftp_user")
ftp_gid=$(id -g "$ftp_user")
ftp_home=$(getent passwd "$ftp_user" | cut -d: -f6)
[ -d "$ftp_home" ] || { log "the home of user $ftp_user ($ftp_home) is missing"; exit 1; }
chown "$ftp_user" "$data/upload"  # the peers store as that user
big_bytes=$((big_mib * 1024 * 1024))
if [ $((big_mib % 1024)) -eq 0 ]; then size_text="$((big_mib / 1024)) GiB"; else size_text="$big_mib MiB"; fi
pass_hash=$(openssl passwd -6 bench)

# One throw-away certificate for every server's TLS.
mkdir -p "$work/tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" >/dev/null 2>&1
cat "$work/tls/key.pem" "$work/tls/cert.pem" >"$work/tls/both.pem"
chmod 600 "$work/tls/"*.pem

# Passive ranges of 3,000 ports each, one after the other, below the
# ephemeral range so that clients never collide with them.
pasv_size=3000
pasv_base=$((10000 + (RANDOM % 4) * 1000))
pasv_first() { echo $((pasv_base + $1 * pasv_size)); }
pasv_last() { echo $((pasv_base + ($1 + 1) * pasv_size - 1)); }

# The peers run with the open-file limit their packages get as system
# services (1,024), not with the benchmark's raised one: a forking server
# may close every descriptor up to the limit in each new session process.
# as_peer PROGRAM ARGS... &: runs it so, in place of the background
# subshell (prlimit execs too), so that $! is the program's own pid.
as_peer() { exec prlimit --nofile=1024:"$(ulimit -Hn)" "$@"; }

# in_namespace BINDS... -- PROGRAM ARGS... &: runs the program as a peer in
# a private mount namespace where each "from:to" of BINDS is bind-mounted;
# unshare and sh both exec, so $! is the program's own pid.
in_namespace() {
  local mounts="" b
  while [ "$1" != -- ]; do
    b=$1; shift
    mounts+="mount --bind '${b%%:*}' '${b#*:}' && "
  done
  shift
  as_peer unshare --mount --propagation private sh -c "${mounts}exec \"\$@\"" sh "$@"
}

# started SERVER PASSWORD_USER VERSION: records the server just started in
# the background (its pid, CPU group and logins).
started() {
  pid[$1]=$!
  account "$1"
  anon[$1]="--user anonymous --pass bench@localhost"
  password[$1]="--user $2 --pass bench"
  version[$1]=$3
}

# ---- vsftpd --------------------------------------------------------------
# Password logins go through PAM's pam_unix against a copy of the shadow
# file in which the system user has the password "bench".
port[vsftpd]=$(free_port)
mkdir -p "$work/vsftpd/empty" "$work/vsftpd/pam.d"
chmod 755 "$work/vsftpd/empty"
awk -F: -v OFS=: -v u="$ftp_user" -v h="$pass_hash" '$1 == u { $2 = h } { print }' /etc/shadow >"$work/vsftpd/shadow"
chmod 640 "$work/vsftpd/shadow"
cp -a /etc/pam.d/. "$work/vsftpd/pam.d/"
printf 'auth required pam_unix.so\naccount required pam_permit.so\nsession required pam_permit.so\n' \
  >"$work/vsftpd/pam.d/velto-bench"
cat >"$work/vsftpd/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=${port[vsftpd]}
background=NO
anonymous_enable=YES
no_anon_password=YES
ftp_username=$ftp_user
local_enable=YES
pam_service_name=velto-bench
check_shell=NO
local_root=$data
local_umask=022
nopriv_user=nobody
secure_chroot_dir=$work/vsftpd/empty
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
pasv_enable=YES
pasv_min_port=$(pasv_first 1)
pasv_max_port=$(pasv_last 1)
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
session_support=NO
use_sendfile=YES
ssl_enable=YES
allow_anon_ssl=YES
force_local_data_ssl=NO
force_local_logins_ssl=NO
require_ssl_reuse=NO
ssl_ciphers=HIGH
rsa_cert_file=$work/tls/cert.pem
rsa_private_key_file=$work/tls/key.pem
EOF
chmod 600 "$work/vsftpd/vsftpd.conf"
in_namespace "$data:$ftp_home" "$work/vsftpd/shadow:/etc/shadow" "$work/vsftpd/pam.d:/etc/pam.d" -- \
  "$vsftpd" "$work/vsftpd/vsftpd.conf" >"$work/vsftpd/out.txt" 2>&1 &
started vsftpd "$ftp_user" "$("$vsftpd" -v 0>&1 | sed -n 's/.*version //p' | head -n1)"

# ---- pure-ftpd -------------------------------------------------------------
# Anonymous logins are served as the system user "ftp": a copy of the
# passwd file names the system user's ids and the data folder for it.
# Password logins: a virtual user in its own password database.
port[pureftpd]=$(free_port)
mkdir -p "$work/pureftpd"
{ cat /etc/passwd; echo "ftp:x:$ftp_uid:$ftp_gid::$data:/usr/sbin/nologin"; } >"$work/pureftpd/passwd"
printf 'bench\nbench\n' | "$cache/root/usr/bin/pure-pw" useradd bench -u "$ftp_uid" -g "$ftp_gid" -d "$data" \
  -f "$work/pureftpd/users" >/dev/null
# pure-pw hashes with a memory-hard function that costs every login far
# more than the others' SHA-512 crypt; its database takes any crypt hash,
# so the user gets the same hash as at the other peers.
awk -F: -v OFS=: -v h="$pass_hash" '{ $2 = h; print }' "$work/pureftpd/users" >"$work/pureftpd/users.crypt"
"$cache/root/usr/bin/pure-pw" mkdb "$work/pureftpd/users.pdb" -f "$work/pureftpd/users.crypt" >/dev/null
# -H: no name lookups; -f none: no log; -c/-C: no session limits that
# matter; -L: listings up to 20,000 entries; -Y 1: TLS offered.
in_namespace "$work/pureftpd/passwd:/etc/passwd" -- \
  "$pureftpd" -S "127.0.0.1,${port[pureftpd]}" -4 -H -f none -c 5000 -C 5000 -I 600 -L 20000:5 \
  -p "$(pasv_first 2):$(pasv_last 2)" -l "puredb:$work/pureftpd/users.pdb" -M \
  -Y 1 -2 "$work/tls/cert.pem,$work/tls/key.pem" >"$work/pureftpd/out.txt" 2>&1 &
started pureftpd bench "$("$pureftpd" --help 2>&1 | sed -n 's/^pure-ftpd v\([^ ]*\).*/\1/p' | head -n1)"

# ---- ProFTPD ---------------------------------------------------------------
# Password logins: a virtual user in its own passwd-format file; anonymous
# logins map to the system user. Tuned as its documentation allows:
# mod_delay's login delays off, no name or ident lookups, no logs, sendfile.
port[proftpd]=$(free_port)
mkdir -p "$work/proftpd"
echo "bench:$pass_hash:$ftp_uid:$ftp_gid::$data:/bin/sh" >"$work/proftpd/passwd"
echo "bench:x:$ftp_gid:" >"$work/proftpd/group"
chmod 600 "$work/proftpd/passwd"
cat >"$work/proftpd/proftpd.conf" <<EOF
ServerType standalone
ServerName "bench"
DefaultServer on
Port ${port[proftpd]}
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
User nobody
Group nogroup
PidFile $work/proftpd/pid
ScoreboardFile $work/proftpd/scoreboard
DelayTable $work/proftpd/delay
DelayEngine off
UseReverseDNS off
MaxInstances 5000
MaxLoginAttempts 100
TransferLog NONE
WtmpLog off
RequireValidShell off
AuthOrder mod_auth_file.c mod_auth_unix.c
AuthUserFile $work/proftpd/passwd
AuthGroupFile $work/proftpd/group
PassivePorts $(pasv_first 3) $(pasv_last 3)
AllowOverwrite on
UseSendfile on
TimeoutIdle 600
ModulePath $cache/root/usr/lib/proftpd
LoadModule mod_tls.c
TLSEngine on
TLSRequired off
TLSRSACertificateFile $work/tls/cert.pem
TLSRSACertificateKeyFile $work/tls/key.pem
TLSProtocol TLSv1.2 TLSv1.3
TLSOptions NoSessionReuseRequired
TLSVerifyClient off
<Anonymous $data>
  User $ftp_user
  Group $(id -gn "$ftp_user")
  UserAlias anonymous $ftp_user
  AnonRequirePassword off
  RequireValidShell off
</Anonymous>
EOF
as_peer "$proftpd" -n -q -c "$work/proftpd/proftpd.conf" >"$work/proftpd/out.txt" 2>&1 &
started proftpd bench "$("$proftpd" -v 2>&1 | sed -n 's/.*Version //p' | head -n1)"

# ---- Velto ---------------------------------------------------------------
port[velto]=$(free_port)
admin_port=$(free_port)
mkdir -p "$work/velto/bin" "$work/velto/units"
cp "$daemon" "$work/velto/bin/VeltoDaemon"
cp "$work/tls/key.pem" "$work/velto/bin/VirezIrez.key"
cp "$work/tls/cert.pem" "$work/velto/bin/VirezIrez.crt"
cat >"$work/velto/bin/VeltoDaemon.ini" <<EOF
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$admin_port
PASVPortStart=$(pasv_first 0)
PASVPortRange=$pasv_size
[DOMAINS]
Domain1=127.0.0.1||${port[velto]}|Bench|1|1|0
[Domain1]
EncryptPasswords=FALSE
Logging=FALSE
User1=bench|1|0
User2=anonymous|1|0
[USER=bench|1]
Password=bench
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
[USER=anonymous|1]
Password=
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
EOF
(cd "$work/velto" &&
  exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/velto/run" \
    VELTO_UNIT_DIR="$work/velto/units" VELTO_DRIVES="C=$work/drive" \
    "$work/velto/bin/VeltoDaemon" >"$work/velto/out.txt" 2>&1) &
started velto bench "$(git -C "$repo" rev-parse --short HEAD)"

for s in "${peers[@]}"; do
  wait_listening "${port[$s]}" || { cat "$work/$s/out.txt" >&2; log "${title[$s]} did not start"; exit 1; }
  log "${title[$s]} on ${port[$s]} (pid ${pid[$s]})"
done

# run_tool SERVER LOGIN MODE ARGS...: the tool's line (LOGIN: anon or
# password); a failing run still yields it.
run_tool() {
  local server=$1 login=$2 mode=$3
  shift 3
  local -n logins=$login
  local args cpu
  read -ra args <<<"${logins[$server]}"
  read -ra cpu <<<"$(cpu_args "$server")"
  "$tool" "$mode" --port "${port[$server]}" "${args[@]}" "${cpu[@]}" "$@" 2>/dev/null | tail -n1 || true
}

# ---- measurements ---------------------------------------------------------
# Each figure: "name|unit|better(high/low)|value per server, in peers order"
# (a value is a number or "n/a: reason").
declare -a rows
add_row() {
  local name=$1 unit=$2 better=$3 row s
  local -n values=$4
  row="$name|$unit|$better"
  for s in "${peers[@]}"; do row+="|${values[$s]:-n/a: not run}"; done
  rows+=("$row")
}

# value_of LINE KEY: the figure, or "n/a: reason" when the run failed.
value_of() {
  local line=$1 key=$2 v
  if [ "$(field ok "$line")" = 1 ]; then
    v=$(field "$key" "$line")
    echo "${v:-n/a: not reported}"
  else
    local why
    why=$(field error "$line")
    echo "n/a: ${why:-$line}"
  fi
}

# The idle server: threads and resident memory before the first client,
# with every server's passive range of $pasv_size ports.
sleep 2
declare -A threads=() rss_idle=()
for s in "${peers[@]}"; do
  threads[$s]=$(tree_threads "${pid[$s]}")
  rss_idle[$s]=$(awk -v k="$(tree_memory "${pid[$s]}")" 'BEGIN {printf "%.1f", k / 1024}')
  log "${title[$s]} idle: ${threads[$s]} threads, ${rss_idle[$s]} MiB resident"
done
add_row "Idle server, $pasv_size-port passive range: threads" "count" low threads
add_row "Idle server, $pasv_size-port passive range: resident memory" "MiB" low rss_idle
for s in "${peers[@]}"; do wait_idle "${pid[$s]}"; done

tcp_mbps=n/a

declare -A probe=() probe_tls=()
for s in "${peers[@]}"; do
  probe[$s]=$(run_tool "$s" anon probe --dir small --file small.bin)
  probe_tls[$s]=$(run_tool "$s" password probe --dir small --file small.bin --tls 1)
  log "${title[$s]} probe: ${probe[$s]}; over TLS: ${probe_tls[$s]}"
done

# transfer SERVER retr|stor TLS WARMUP: the tools line of one timed
# transfer (after WARMUP untimed downloads), checked.
transfer() {
  local s=$1 mode=$2 tls=$3 warmup=$4 line stored
  if [ "$mode" = retr ]; then
    line=$(run_tool "$s" password retr --path big.bin --bytes "$big_bytes" --repeat 1 --warmup "$warmup" --tls "$tls")
  else
    line=$(run_tool "$s" password stor --path "upload/$s.bin" --bytes "$big_bytes" --repeat 1 --tls "$tls")
    stored=$(stat -c %s "$data/upload/$s.bin" 2>/dev/null || echo 0)
    if [ "$(field ok "$line")" = 1 ] && [ "$stored" != "$big_bytes" ]; then
      line="ok=0 error=the stored file has $stored bytes of $big_bytes"
    fi
    rm -f "$data/upload/$s.bin"
  fi
  echo "$line"
}

# spread NUMBERS...: "median min max" (the upper middle for an even count,
# as the tool's own medians).
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int(NR / 2) + 1], v[1], v[NR] }'
}

# Transfers take turns: each round runs one timed transfer per server, the
# first server moving on by one every round, so that every server meets the
# same bursts of other work on a shared machine; a figure is the median of
# its rounds, and the log shows each run and the spread. A server whose
# transfer fails is not asked again for that figure. Plain RETR rounds also
# measure the loopback ceiling, so that it meets the same noise too.
transfer_rounds=${BENCH_TRANSFER_ROUNDS:-5}
[ "$transfer_rounds" -ge 1 ] || transfer_rounds=1
want transfers && for tls in 0 1; do
  for mode in retr stor; do
    declare -A v=() cpu=() rates=() cpus=() failed=()
    ceiling=()
    for s in "${peers[@]}"; do
      if [ "$tls" = 1 ] && [ "$(field ok "${probe_tls[$s]}")" != 1 ]; then
        v[$s]="n/a: TLS session fails: $(field error "${probe_tls[$s]}")"
        cpu[$s]=${v[$s]}
        failed[$s]=1
      fi
    done
    for round in $(seq 1 "$transfer_rounds"); do
      for k in "${!peers[@]}"; do
        s=${peers[$(((k + round - 1) % ${#peers[@]}))]}
        [ -z "${failed[$s]:-}" ] || continue
        # One untimed download first: every server starts from a warm file cache.
        warmup=0
        [ "$mode" = retr ] && [ "$round" = 1 ] && warmup=1
        line=$(transfer "$s" "$mode" "$tls" "$warmup")
        log "${title[$s]} $mode tls=$tls round $round: $line"
        if [ "$(field ok "$line")" = 1 ]; then
          rates[$s]+=" $(field mbps "$line")"
          cpus[$s]+=" $(field cpu_s_per_gib "$line")"
        else
          v[$s]=$(value_of "$line" mbps)
          cpu[$s]=${v[$s]}
          failed[$s]=1
        fi
      done
      if [ "$mode$tls" = retr0 ]; then
        line=$("$tool" tcp --bytes "$big_bytes" --repeat 1 || true)
        log "loopback TCP ceiling round $round: $line"
        [ "$(field ok "$line")" = 1 ] && ceiling+=("$(field mbps "$line")")
      fi
    done
    for s in "${peers[@]}"; do
      [ -z "${failed[$s]:-}" ] || continue
      read -r rate rate_min rate_max <<<"$(spread ${rates[$s]})"
      v[$s]=$rate
      summary="MB/s $rate (min-max $rate_min-$rate_max)"
      if [ -n "${cpus[$s]// /}" ]; then
        read -r c c_min c_max <<<"$(spread ${cpus[$s]})"
        cpu[$s]=$c
        summary+=", CPU per GiB $c s ($c_min-$c_max)"
      else
        cpu[$s]="n/a: server CPU time not readable"
      fi
      log "${title[$s]} $mode tls=$tls, median of $transfer_rounds rounds: $summary"
    done
    upper=$(echo "$mode" | tr a-z A-Z)
    what="$upper of a $size_text file"
    [ "$tls" = 1 ] && what="TLS $what (AUTH TLS, PROT P)"
    add_row "$what" "MB/s" high v
    add_row "$what: server CPU per GiB" "s" low cpu
    if [ "$mode$tls" = retr0 ]; then
      velto_retr=${v[velto]}
      if [ "${#ceiling[@]}" -gt 0 ]; then
        read -r tcp_mbps tcp_min tcp_max <<<"$(spread "${ceiling[@]}")"
        log "loopback TCP ceiling, median of ${#ceiling[@]} rounds: $tcp_mbps MB/s (min-max $tcp_min-$tcp_max)"
      fi
    fi
  done
done

# LIST, cold: each listing right after a change of the folder (one file
# renamed, and the listing must show the new name); repeated: the folder
# unchanged since a first, untimed listing, which Velto then serves from
# its listing cache. Best of list_rounds for every server alike: the
# machine may be shared, and a listing is short enough for one stray
# process to move its time.
list_rounds=${BENCH_LIST_ROUNDS:-9}
declare -A cold=() warm=()
want list && for s in "${peers[@]}"; do
  line=$(run_tool "$s" password list --path many --lines 10000 --repeat "$list_rounds" \
    --cold-file "$data/many/file-00001.txt")
  log "${title[$s]} list cold: $line"
  cold[$s]=$(value_of "$line" best_seconds)
  line=$(run_tool "$s" password list --path many --lines 10000 --repeat "$list_rounds" --warmup 1)
  log "${title[$s]} list repeated: $line"
  warm[$s]=$(value_of "$line" best_seconds)
done
if want list; then
  add_row "LIST of 10,000 files, cold (first after a change)" "s" low cold
  add_row "LIST of 10,000 files, repeated (folder unchanged)" "s" low warm
fi

want sessions && for login in anon password; do
  for clients in 50 200; do
    declare -A sps=() p50=() p99=() errs=() cpus=()
    for s in "${peers[@]}"; do
      if [ "$(field ok "${probe[$s]}")" != 1 ]; then
        # A server that cannot finish one session would only be hammered.
        why="n/a: short session fails: $(field error "${probe[$s]}")"
        sps[$s]=$why p50[$s]=$why p99[$s]=$why errs[$s]=$why cpus[$s]=$why
        continue
      fi
      line=$(run_tool "$s" "$login" sessions --clients "$clients" --seconds "$seconds" --timeout 10 \
        --dir small --file small.bin)
      log "${title[$s]} sessions $login x$clients: $line"
      sps[$s]=$(value_of "$line" per_second)
      p50[$s]=$(value_of "$line" p50_ms)
      p99[$s]=$(value_of "$line" p99_ms)
      cpus[$s]=$(value_of "$line" cpu_us_per_session)
      errs[$s]=$(field errors "$line")
      errs[$s]=${errs[$s]:-${sps[$s]}}
    done
    what="Short sessions, $clients clients"
    [ "$login" = anon ] && what+=", anonymous" || what+=", password"
    add_row "$what: sessions/s" "1/s" high sps
    add_row "$what: p50 session time" "ms" low p50
    add_row "$what: p99 session time" "ms" low p99
    add_row "$what: errors" "count" low errs
    add_row "$what: server CPU per session" "µs" low cpus
  done
done

# start_idle SERVER: the idle run in the background, holding until released.
start_idle() {
  local args
  read -ra args <<<"${password[$1]}"
  "$tool" idle --port "${port[$1]}" "${args[@]}" --clients "$idle_sessions" --timeout 10 --hold 300 \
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
want idle && for s in "${peers[@]}"; do
  rss_before=$(tree_memory "${pid[$s]}")
  pss_before=$(tree_memory "${pid[$s]}" Pss)
  rm -f "$work/ready" "$work/release"
  start_idle "$s"
  idle_pid=$!
  for _ in $(seq 1 1200); do
    [ -f "$work/ready" ] && break
    sleep 0.1
  done
  sleep 2  # let the sessions settle after their logins
  rss_after=$(tree_memory "${pid[$s]}")
  pss_after=$(tree_memory "${pid[$s]}" Pss)
  touch "$work/release"
  wait "$idle_pid" || true
  idle_pid=""
  line=$(tail -n1 "$work/idle.txt")
  log "${title[$s]} idle: $line; RSS ${rss_before} -> ${rss_after} KiB, PSS ${pss_before} -> ${pss_after} KiB"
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
  add_row "Resident memory per idle session ($idle_sessions open, password logins)" "KiB" low rss
  add_row "Proportional memory (PSS) per idle session, for reference" "KiB" low pss
fi

# ---- the table -------------------------------------------------------------
is_number() { [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]; }

{
  echo "# Benchmark: VeltoDaemon, vsftpd, pure-ftpd and ProFTPD on loopback"
  echo
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $mem_gib GiB memory," \
    "load average $load_start at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end, $(uname -r)," \
    "Velto ${version[velto]}, vsftpd ${version[vsftpd]}, pure-ftpd ${version[pureftpd]}," \
    "ProFTPD ${version[proftpd]}.$(want sessions && echo " Sessions runs: $seconds s each.")"
  echo "MB = 10^6 bytes. Best peer: the best of vsftpd, pure-ftpd and ProFTPD in the figure's direction" \
    "(higher is better for rates, lower for times, CPU, errors, threads and memory);" \
    "ratio = Velto / best peer."
  echo
  echo "| Figure | Unit | Velto | vsftpd | pure-ftpd | ProFTPD | Velto/best peer | Velto at or ahead |"
  echo "|---|---|---|---|---|---|---|---|"
  for row in "${rows[@]}"; do
    IFS='|' read -r name unit better a b c d <<<"$row"
    best=""
    for x in "$b" "$c" "$d"; do
      is_number "$x" || continue
      if [ -z "$best" ]; then best=$x; continue; fi
      best=$(awk -v x="$x" -v y="$best" -v dir="$better" 'BEGIN { print ((dir == "high" ? x > y : x < y) ? x : y) }')
    done
    if is_number "$a" && [ -n "$best" ]; then
      ratio=$(awk -v a="$a" -v b="$best" 'BEGIN { if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf (a / b < 0.1 ? "%.3f" : "%.2f"), a / b }')
      ahead=$(awk -v a="$a" -v b="$best" -v d="$better" 'BEGIN { print ((d == "high" ? a >= b : a <= b) ? "yes" : "NO") }')
    else
      ratio="n/a" ahead="n/a"
    fi
    echo "| $name | $unit | $a | $b | $c | $d | $ratio | $ahead |"
  done
  echo
  if want list; then
    echo "LIST: best of $list_rounds listings for each server alike, each on a fresh session, timed from PASV" \
      "to the closing reply; cold: right after one file of the folder was renamed (the listing must show it)."
  fi
  if want transfers; then
    echo "Transfers: median of $transfer_rounds rounds, the servers taking turns round by round (each run and the spread in the log)."
    echo "Loopback TCP ceiling (one stream read as RETR reads; in each plain RETR round the best of sender writes of 256 KiB, 1 MiB, 4 MiB; median of the rounds): $tcp_mbps MB/s."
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
  bash bench/results_section.sh benchmark "$results" <"$work/table.md"
  log "written to $results"
fi
