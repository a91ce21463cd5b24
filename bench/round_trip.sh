#!/usr/bin/env bash
# bench/round_trip.sh: what giving the service again costs with a settings
# file of many accounts, one key changed on root's side since the last
# install: judging both sides' files against the record and writing the
# merged file and the new record, in process (round_trip_bench), the
# figures /I spends beyond reading and moving the files. Writes its section
# of bench/results.md.
#
#   bash bench/round_trip.sh
#
# Knobs (environment): ROUND_TRIP_ACCOUNTS (default 500000; 100000 too by
# default, for the earlier figure), BENCH_BUILD (default build),
# BENCH_RESULTS (default bench/results.md), ROUND_TRIP_NOTE (a sentence for
# the heading, such as what else ran on the machine).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=round-trip
# shellcheck source=bench/common.sh
. bench/common.sh
build=${BENCH_BUILD:-build}
results=${BENCH_RESULTS:-bench/results.md}
counts=${ROUND_TRIP_ACCOUNTS:-100000 500000}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >&2
cmake --build "$build" --parallel "$(nproc)" --target round_trip_bench >&2
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
lines=()
for n in $counts; do
  log "$n accounts"
  lines+=("$("$build/bin/round_trip_bench" "$n" | tr '\n' ' ')")
  log "${lines[-1]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "# Giving the service again with many accounts: judging and merging"
  echo
  echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`bash bench/round_trip.sh\`."
  echo "Machine: $(machine); load average $load_before at the start, $load_after at the end.${ROUND_TRIP_NOTE:+ $ROUND_TRIP_NOTE}"
  echo "Each run: one domain, every account with a password, a home and two rules; root's file with one key"
  echo "([GLOBAL] Port) changed since the record of the last install; the service's as handed. Judging and"
  echo "merging: both sides' items read, judged against the record, the merged file and the new record written."
  echo "Issue 101 gave 16.6 s for judging and merging 100,000 accounts. The aim: at 500,000 accounts a peak"
  echo "under 1 GiB, the time growing no faster than the file."
  echo
  for line in "${lines[@]}"; do echo "- $line"; done
} | bash bench/results_section.sh round-trip "$results"
