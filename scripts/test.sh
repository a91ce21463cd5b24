#!/usr/bin/env bash
# Installs what is missing, builds Velto four times (plain; with ASan and
# UBSan; the fuzz targets with clang; the worker threads' tests with
# ThreadSanitizer) and runs every test: unit and end-to-end tests on the plain build,
# unit tests and the end-to-end tests labelled e2e_asan (those that drive
# the administration plane and the settings writer) on the sanitizer build;
# then builds the fuzz targets with clang and runs each for 20 seconds;
# last, the tests of what worker threads read while the server thread
# changes it, built with ThreadSanitizer (scripts/tsan.sh) beside the fuzz
# runs.
#
# The tests mostly wait (on servers' ticks, time-outs, peers), so the next
# build runs beside them at the lowest CPU priority, where it takes only
# what they leave: the sanitizer build beside the plain tests, the fuzz
# build beside the sanitizer tests; once those tests are done, the rest of
# it runs at the normal priority. Its output goes to a log, shown when it
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
beside=""
# A build still running beside a stage that failed ends with the script.
trap '[ -z "$beside" ] || kill -- -"$beside" 2>/dev/null || true' EXIT

# start_beside LOG COMMAND...: runs COMMAND in a process group of its own.
start_beside() {
  local log=$1
  shift
  setsid --wait nice -n 19 "$@" >"$log" 2>&1 &
  beside=$!
}

# finish_beside LOG WHAT: waits for the command start_beside ran. The
# tests it was kept from are done: it gets a normal share for the rest, as
# on a runner busy with others' work the lowest priority starves it. (Only
# root may raise a priority; others leave it where it is.)
finish_beside() {
  local log=$1 what=$2 status=0
  renice -n 0 -g "$beside" >/dev/null 2>&1 || true
  wait "$beside" || status=$?
  beside=""
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "test.sh: $what failed (exit $status); the whole output is in $log" >&2
    exit 1
  fi
}

bash scripts/build.sh build
start_beside build/build-asan.log bash scripts/build.sh build-asan -DVELTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 300)
finish_beside build/build-asan.log "the sanitizer build"

start_beside build/build-fuzz.log bash scripts/fuzz.sh --build-only
(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The unit tests, and the end-to-end tests that drive the administration
  # plane and the settings writer (label e2e_asan) against this build.
  cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 300 -L 'unit|e2e_asan'
)
finish_beside build/build-fuzz.log "the fuzz build"

start_beside build/build-tsan.log bash scripts/tsan.sh --build-only
bash scripts/fuzz.sh 20
finish_beside build/build-tsan.log "the ThreadSanitizer build"
bash scripts/tsan.sh
