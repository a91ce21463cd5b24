#!/usr/bin/env bash
# bench/judge_walk_cost.sh [OLD_COMMIT]: what the rule walk's matcher costs
# per name, here and at an older commit (default 1c0ebcb), with Google
# Benchmark (Debian: libbenchmark-dev). Both are built from their own
# sources the same way (g++ -O2), in a scratch folder under $TMPDIR (/tmp).
#
# Prints one table row per pattern: ns per name then and now. The figure
# is per name of a ten-name list; the machine's load is printed with it.
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:-1c0ebcb}
scratch=$(mktemp -d -t judge-walkcost.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/old"
git archive "$old" server/runtime | tar -x -C "$scratch/old"

build() {  # build ROOT OUT: the bench against the matcher of ROOT
  local root=$1 out=$2 sources=()
  [ -f "$root/server/runtime/wildcard_match.cpp" ] && sources+=("$root/server/runtime/wildcard_match.cpp")
  [ -f "$root/server/runtime/wildcard_reader.cpp" ] && sources+=("$root/server/runtime/wildcard_reader.cpp")
  g++ -O2 -std=c++20 -I"$root" bench/judge_walk_bench.cpp "${sources[@]}" -lbenchmark -lpthread -o "$out"
}
build "$scratch/old" "$scratch/old_bench"
build . "$scratch/new_bench"

run() { "$1" --benchmark_format=csv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk -F, '/_median"?,/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); sub(/^MatchAll\//, "", $1); printf "%s %.1f\n", $1, 1e9 / $7 }'; }
load=$(cut -d' ' -f1-3 /proc/loadavg)
run "$scratch/old_bench" >"$scratch/old.txt"
run "$scratch/new_bench" >"$scratch/new.txt"
echo "Matcher cost per name, ns (median of 5; load $load before, $(cut -d' ' -f1-3 /proc/loadavg) after)"
echo
echo "| pattern | at $old | now |"
echo "|---|---|---|"
join "$scratch/old.txt" "$scratch/new.txt" | awk '{ printf "| %s | %s | %s |\n", $1, $2, $3 }'
