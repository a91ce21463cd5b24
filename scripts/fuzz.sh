#!/usr/bin/env bash
# fuzz.sh [seconds] [target...]: builds the fuzz targets of fuzz/ with clang
# and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) in a
# build folder of their own, then runs each target for the given seconds
# (default 20; every target when none is named). Inputs that libFuzzer
# finds go to <build>/corpus/<target>/, beside the seeds of the tree;
# a crashing input is kept in <build>/crashes/<target>/ and ends the script
# with a failure after the other targets ran.
#
#   bash scripts/fuzz.sh                 CI: 20 s each
#   bash scripts/fuzz.sh 3600 profile    one target for an hour
#
# Knobs (environment): FUZZ_BUILD (default build-fuzz), FUZZ_JOBS
# (compile jobs, default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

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

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/bin/*_fuzz; do
    name=$(basename "$binary")
    targets+=("${name%_fuzz}")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "${targets[@]}"; do
  binary=$build/bin/${target}_fuzz
  [ -x "$binary" ] || { echo "fuzz.sh: no fuzz target $target" >&2; exit 2; }
  corpus=$build/corpus/$target
  crashes=$build/crashes/$target
  mkdir -p "$corpus" "$crashes"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/")
  [ -f "fuzz/$target.dict" ] && args+=(-dict="fuzz/$target.dict")
  log=$build/fuzz-$target.log
  echo "fuzz.sh: $target for $seconds s"
  if "$binary" "${args[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n1 || true
  else
    failed+=("$target")
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
    echo "fuzz.sh: $target failed; log $log; run an input again with: $repo/$binary <input>" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
