#!/usr/bin/env bash
# fuzz.sh [seconds] [target...]: builds the fuzz targets of fuzz/ with clang
# and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) in a
# build folder of their own, then runs each target for the given seconds
# (default 20; every target when none is named), several side by side.
# Inputs that libFuzzer finds go to <build>/corpus/<target>/, beside the
# seeds of the tree; a crashing input is kept in <build>/crashes/<target>/
# and ends the script with a failure after the other targets ran.
#
#   bash scripts/fuzz.sh                 CI: 20 s each
#   bash scripts/fuzz.sh 3600 profile    one target for an hour
#   bash scripts/fuzz.sh --build-only    builds the targets and stops
#
# Knobs (environment): FUZZ_BUILD (default build-fuzz), FUZZ_JOBS
# (compile jobs, default 4), FUZZ_PARALLEL (targets run side by side,
# default 4, at most half the cores: each target is one process).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build_only=false
if [ "${1:-}" = "--build-only" ]; then
  build_only=true
  shift
fi
seconds=${1:-20}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-4}

# The configure step checks that clang links libFuzzer.
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang is missing (Debian: clang, libfuzzer-14-dev; scripts/setup.sh installs them)" >&2
  exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVELTO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "$jobs" --target fuzz_targets
$build_only && exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/bin/*_fuzz; do
    name=$(basename "$binary")
    targets+=("${name%_fuzz}")
  done
fi

parallel=${FUZZ_PARALLEL:-4}
half=$(( $(nproc) / 2 ))
[ "$parallel" -gt "$half" ] && parallel=$half
[ "$parallel" -lt 1 ] && parallel=1

for target in "${targets[@]}"; do
  [ -x "$build/bin/${target}_fuzz" ] || { echo "fuzz.sh: no fuzz target $target" >&2; exit 2; }
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; what it reports goes to $build/fuzz-<target>.report and
# its exit status to $build/fuzz-<target>.status, read once all have ended.
run_target() {
  local target=$1
  local binary=$build/bin/${target}_fuzz
  local corpus=$build/corpus/$target
  local crashes=$build/crashes/$target
  local log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$crashes"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/")
  [ -f "fuzz/$target.dict" ] && args+=(-dict="fuzz/$target.dict")
  local status=0
  {
    if "$binary" "${args[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
      grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n1 || true
    else
      status=1
      grep -E 'ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
      echo "fuzz.sh: $target failed; log $log; run an input again with: $repo/$binary <input>"
    fi
  } >"$build/fuzz-$target.report" 2>&1
  echo "$status" >"$build/fuzz-$target.status"
}

echo "fuzz.sh: ${#targets[@]} targets for $seconds s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  rm -f "$build/fuzz-$target.status"
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz.sh: $target for $seconds s"
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  status=$(cat "$build/fuzz-$target.status" 2>/dev/null || echo 1)
  if [ "$status" = 0 ]; then
    echo "fuzz.sh: $target: $(cat "$build/fuzz-$target.report")"
  else
    failed+=("$target")
    cat "$build/fuzz-$target.report" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
