# Shell helpers of bench/run.sh and bench/soak.sh, sourced after the caller
# set `log_name` and changed to the repository's top folder.

log() { printf '[%s] %s\n' "$log_name" "$*" >&2; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (bounded) until something accepts on 127.0.0.1:$1.
wait_listening() {
  local port=$1 i
  for i in $(seq 1 200); do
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

# stat_ticks FILE: the CPU time so far (user and system, clock ticks) in a
# /proc stat file of a process or thread; 0 when it is gone.
stat_ticks() {
  local s
  s=$(cat "$1" 2>/dev/null) || { echo 0; return; }
  s=${s##*) }
  read -ra f <<<"$s"
  echo $((f[11] + f[12]))
}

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
