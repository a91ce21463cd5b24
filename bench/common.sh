# Shell helpers of the bench scripts, sourced after the caller
# set `log_name` and changed to the repository's top folder.

log() { printf '[%s] %s\n' "$log_name" "$*" >&2; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# wait_listening PORT [TRIES]: waits (bounded: TRIES times 0.1 s, default
# 200) until something accepts on 127.0.0.1:PORT.
wait_listening() {
  local port=$1 i
  for i in $(seq 1 "${2:-200}"); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# build_tools BUILD TOOL: builds the server and TOOL into BUILD (configured
# on first use; only what the run needs, so a shared machine spends no time
# on the desktop programs).
build_tools() {
  local build=$1 tool=$2
  log "building VeltoDaemon and $tool"
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >&2
  cmake --build "$build" --parallel "$(nproc)" --target VeltoDaemon "$tool" >&2
}

# stat_ticks FILE [user]: the CPU time so far (user and system, or with
# "user" user space alone; clock ticks) in a /proc stat file of a process or
# thread; 0 when it is gone.
stat_ticks() {
  local s
  s=$(cat "$1" 2>/dev/null) || { echo 0; return; }
  s=${s##*) }
  read -ra f <<<"$s"
  if [ "${2:-}" = user ]; then echo "${f[11]}"; else echo $((f[11] + f[12])); fi
}

# thread_ticks PID [user]: "TID ticks" for each thread of the process,
# sorted (ticks as stat_ticks counts them).
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do echo "${t##*/} $(stat_ticks "$t/stat" "${2:-}")"; done | sort
}

# busiest_thread BEFORE AFTER: of two thread_ticks files, the thread that
# used the most CPU in between.
busiest_thread() {
  join "$1" "$2" | awk '{print $3 - $2, $1}' | sort -n | tail -n1 | cut -d' ' -f2
}

# field_value NAME LINE: the number after NAME= in a tool's line; empty if none.
field_value() { grep -o "$1=[0-9.]*" <<<"$2" | head -n1 | cut -d= -f2 || true; }

# wait_idle PID: waits (at most 10 s) until the process uses under a tenth
# of a CPU. A server's start-up work must not count into the first timed
# run: VeltoDaemon's TLS seeding spins a core for about 3 s after its start,
# which doubled the CPU per GiB of a transfer measured meanwhile.
wait_idle() {
  local i before after
  for i in $(seq 20); do
    before=$(stat_ticks "/proc/$1/stat")
    sleep 0.5
    after=$(stat_ticks "/proc/$1/stat")
    [ $((after - before)) -le $(($(getconf CLK_TCK) / 20)) ] && return 0
  done
  return 0
}

# start_builds PASV_SIZE NAME=DAEMON...: copies each build into $work/NAME
# with a settings file of one domain on a free port (the account bench,
# password bench, with every right on C:\data, the folder $work/drive/data)
# and a passive range of PASV_SIZE ports of its own below the system's
# dynamic range (and the certificate $work/tls/{key,cert}.pem where there
# is one), starts it, and waits until each listens and is idle.
# With with_admin set, the domain also has the System administrator admin
# (password admin). Fills the caller's names (list), port and pid (maps by
# name).
start_builds() {
  local pasv_size=$1 pasv_base=$((10000 + (RANDOM % 8) * 1000)) index=0 spec n
  shift
  for spec in "$@"; do
    n=${spec%%=*}
    names+=("$n")
    port[$n]=$(free_port)
    mkdir -p "$work/$n/bin" "$work/$n/units"
    cp "${spec#*=}" "$work/$n/bin/VeltoDaemon"
    if [ -f "$work/tls/cert.pem" ]; then
      cp "$work/tls/key.pem" "$work/$n/bin/VirezIrez.key"
      cp "$work/tls/cert.pem" "$work/$n/bin/VirezIrez.crt"
    fi
    cat >"$work/$n/bin/VeltoDaemon.ini" <<INI
[GLOBAL]
Version=5.2.0.0
LocalSetupPortNo=$(free_port)
PASVPortStart=$((pasv_base + index * pasv_size))
PASVPortRange=$pasv_size
[DOMAINS]
Domain1=127.0.0.1||${port[$n]}|Bench|1|1|0
[Domain1]
EncryptPasswords=FALSE
Logging=FALSE
User1=bench|1|0
${with_admin:+User2=admin|1|0}
[USER=bench|1]
Password=bench
HomeDir=C:\\data
Access1=C:\\data|RWAMELCDP
${with_admin:+[USER=admin|1]
Password=admin
HomeDir=C:\\data
Maintenance=System
Access1=C:\\data|RL}
INI
    (cd "$work/$n" && exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$work/$n/run" \
      VELTO_UNIT_DIR="$work/$n/units" VELTO_DRIVES="C=$work/drive" \
      "$work/$n/bin/VeltoDaemon" >"$work/$n/out.txt" 2>&1) &
    pid[$n]=$!
    index=$((index + 1))
  done
  for n in "${names[@]}"; do
    wait_listening "${port[$n]}" || { cat "$work/$n/out.txt" >&2; log "$n did not start"; exit 1; }
  done
  for n in "${names[@]}"; do wait_idle "${pid[$n]}"; done
}

# ab_workspace NAME: what the A/B scripts share before they start builds:
# ftp_bench built in $build, a work folder velto-NAME.* in BENCH_TMP
# (default /tmp; the file system under test) removed at exit with every
# build started there, and room for each build's sockets.
ab_workspace() {
  cmake --build "$build" --target ftp_bench >&2
  tool=$build/bin/ftp_bench
  work=$(mktemp -d "${BENCH_TMP:-/tmp}/velto-$1.XXXXXX")
  declare -gA pid=() port=() thread=()
  names=()
  trap ab_cleanup EXIT
  # Every build holds its passive listeners and the sessions' sockets.
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
}

ab_cleanup() {
  local n
  for n in "${names[@]}"; do kill "${pid[$n]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# server_work NAME: $work, a fresh folder velto-NAME.* in BENCH_TMP (default
# /tmp), for a run of one server at a time ($server, its process, or
# empty): at exit the server ends and the folder goes.
server_work() {
  work=$(mktemp -d "${BENCH_TMP:-/tmp}/velto-$1.XXXXXX")
  server=""
  trap server_cleanup EXIT
}

server_cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# start_server DIR DRIVE: starts DIR/bin/VeltoDaemon (its settings file
# beside it) with drive C at DRIVE, its runtime and unit folders in DIR and
# its output in DIR/out.txt; $server is its process.
start_server() {
  local dir=$1 drive=$2
  (cd "$dir" && exec env -u NOTIFY_SOCKET -u INVOCATION_ID VELTO_RUNTIME_DIR="$dir/run" \
    VELTO_UNIT_DIR="$dir/units" VELTO_DRIVES="C=$drive" "$dir/bin/VeltoDaemon" >"$dir/out.txt" 2>&1) &
  server=$!
}

# machine: the processors, memory and kernel, for a results heading.
machine() {
  local memory cpu
  memory=$(free -g | awk '/^Mem:/ {print $2 " GiB total, " $7 " GiB available"}')
  cpu=$(lscpu | grep 'Model name' | cut -d: -f2- | sed 's/^ *//')
  echo "nproc $(nproc), model name $cpu, memory $memory (free -g), $(uname -r)"
}
