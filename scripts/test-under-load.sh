#!/usr/bin/env bash
# test-under-load.sh [log]: runs the whole test command (scripts/test.sh)
# beside nproc x 6 busy loops, which with the tests' own work keep the
# machine loaded at about six to seven times its cores, as on a crowded
# shared runner: within the eight times at which the README says the tests
# pass, and where it says the whole command was measured green.
# Then prints the 1-minute load average seen during the run, each ctest
# stage's summary and the slowest tests. Output, the summary included,
# goes to the terminal and to log (default build/test-under-load.log).
# Exits with the tests' status. The plain, sanitizer and fuzz builds are
# made before the loops start; the small ThreadSanitizer build is made
# beside the fuzz runs, as test.sh makes it.
#
# test-under-load.sh --ctest [log [ctest arguments]]: the same beside one
# ctest stage of the plain build (for example: --ctest build/e2e.log -L e2e
# -j 4), only that build made first; quicker when one stage is in question.
#
# The loops stop when the run ends, however it ends, and each stops by
# itself after BUSY_LIMIT seconds (default 4 hours) should this script be
# killed outright.
set -euo pipefail
cd "$(dirname "$0")/.."
stage=()
if [ "${1:-}" = "--ctest" ]; then
  shift
  stage=(ctest --output-on-failure)
fi
log=${1:-build/test-under-load.log}
[ $# -eq 0 ] || shift
stage+=("$@")
mkdir -p "$(dirname "$log")"
loads=$(mktemp)
loops=$(($(nproc) * 6))
limit=${BUSY_LIMIT:-14400}

# The builds come first, without the loops: they are not what is measured,
# and test.sh makes each next build beside the tests at the lowest CPU
# priority, where the loops would starve it. test.sh finds them made.
bash scripts/setup.sh
bash scripts/build.sh build
if [ ${#stage[@]} -eq 0 ]; then
  bash scripts/build.sh build-asan -DVELTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  bash scripts/fuzz.sh --build-only
fi

busy=()
sampler=""
stop() {
  local pid
  for pid in "${busy[@]}" $sampler; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}" $sampler; do wait "$pid" 2>/dev/null || true; done
  busy=()
  sampler=""
}
trap 'stop; rm -f "$loads" "$loads.summary"' EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$loops"); do
  timeout "$limit" sh -c 'while :; do :; done' &
  busy+=("$!")
done
# The 1-minute load average every 15 seconds.
(while :; do cut -d' ' -f1 /proc/loadavg >>"$loads"; sleep 15; done) &
sampler=$!

status=0
if [ ${#stage[@]} -eq 0 ]; then
  echo "test-under-load: $loops busy loops beside scripts/test.sh; output in $log"
  bash scripts/test.sh 2>&1 | tee "$log" || status=$?
else
  echo "test-under-load: $loops busy loops beside ${stage[*]} in build; output in $log"
  (cd build && "${stage[@]}") 2>&1 | tee "$log" || status=$?
fi
stop

# The load, each stage's result and the slowest tests, read from the log.
summary() {
  echo
  echo "== Load average (1 min) during the run, sampled every 15 s"
  sort -g "$loads" | awk '{ v[NR] = $1; sum += $1 }
    END { if (NR) printf "min %.1f  median %.1f  mean %.1f  max %.1f  (%d samples)\n", v[1], v[int((NR + 1) / 2)], sum / NR, v[NR], NR }'
  echo
  echo "== Stages"
  grep -E '^Test project |tests passed|tests failed|^test\.sh:' "$log" || true
  echo
  echo "== Slowest tests (stage, seconds, result, name)"
  # ctest prints "Test project <build folder>" before each stage's tests and
  # "N/M Test #K: name ...... Passed   12.34 sec" for each.
  awk '/^Test project / { stage = $3; sub(".*/", "", stage) }
       / Test +#[0-9]+: / {
         for (i = 1; i <= NF; i++) if ($i == "sec") { secs = $(i - 1); result = $(i - 2) }
         sub(/^\.*(\*\*\*)?/, "", result)
         name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
         printf "%-10s %8.2f  %-8s %s\n", stage, secs, result, name
       }' "$log" | sort -k2,2 -g -r | head -n "${SLOWEST:-25}" || true  # head's early end is no failure
}
# Read whole before any of it is added to the log.
summary >"$loads.summary"
tee -a "$log" <"$loads.summary"
exit "$status"
