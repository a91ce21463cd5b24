#!/usr/bin/env bash
# bench/judge_request_cost.sh [OLD_COMMIT...]: the delegation judge's
# costliest requests in process (bench/judge_request_bench.cpp), here and
# at older commits (default a8f9441), the builds taking turns.
#
# Each older tree is a detached worktree in a scratch folder under $TMPDIR
# (/tmp), built (RelWithDebInfo, as here) up to its server_admin library;
# the bench is linked against it as against this tree's build/ (built with
# `bash scripts/build.sh build -- --target judge_request_bench` first).
# Every run is a fresh process with one judgement, so it pays for the
# memory it touches as a judgement on the server does (which gives its
# heap back after each). Prints per build the user+system ms of each turn
# (JUDGE_TURNS, default 5) and the load before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
turns=${JUDGE_TURNS:-5}
[ $# -gt 0 ] || set -- a8f9441
[ -x build/bin/judge_request_bench ] || { echo "build judge_request_bench first" >&2; exit 1; }
scratch=$(mktemp -d -t judge-requestcost.XXXXXX)
trees=()
cleanup() {
  for tree in "${trees[@]}"; do git worktree remove --force "$tree" >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

declare -A bins=([here]=build/bin/judge_request_bench)
names=(here)
for old in "$@"; do
  tree="$scratch/$old"
  git worktree add --detach "$tree" "$old" >/dev/null 2>&1
  trees+=("$tree")
  cmake -S "$tree" -B "$tree/build" -G Ninja >/dev/null
  cmake --build "$tree/build" -j 4 --target server_admin >/dev/null
  libs=("$tree"/build/lib/static/*.a)
  g++ -O2 -g -std=c++20 -I"$tree" bench/judge_request_bench.cpp -Wl,--start-group "${libs[@]}" -Wl,--end-group \
    -lssl -lcrypto -lz -lpthread -ldl -o "$scratch/bench-$old"
  bins[$old]="$scratch/bench-$old"
  names+=("$old")
done

echo "The judge's costliest requests in process, user+system ms of one judgement per fresh process"
echo "(load $(cut -d' ' -f1-3 /proc/loadavg) before)"
for ((i = 0; i < turns; i++)); do
  for name in "${names[@]}"; do
    "${bins[$name]}" 1 | sed "s/^/$name /"
  done
done | awk '{
  split($0, part, ": ");
  build = $1; request = $2; sub(/:$/, "", request);
  times[build " " request] = times[build " " request] " " part[length(part)];
  if (!(build " " request in seen)) { seen[build " " request] = 1; order[++n] = build " " request; }
  if (match($0, /[0-9]+ units, [0-9]+ states/)) what[build " " request] = substr($0, RSTART, RLENGTH);
} END { for (i = 1; i <= n; i++) printf "%s (%s):%s\n", order[i], what[order[i]], times[order[i]]; }'
echo "(load $(cut -d' ' -f1-3 /proc/loadavg) after)"
