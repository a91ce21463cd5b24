#!/usr/bin/env bash
# listing_cache_ab.sh ROUNDS NAME=DAEMON ...: what the listing cache is
# worth, build against build. The builds serve one folder of 10,000 files
# side by side and take turns round by round. First, per round and build:
# one untimed LIST fills the cache, then 30 LISTs of the unchanged folder
# are timed (ftp_bench list --warmup 1, each on a fresh session, from PASV
# to the closing reply; the best counts) with the server's CPU per
# listing; then each build's cache hit ratio (GETDIRCACHEINFO). Then, per
# round and build, nine LISTs each right after a change of the folder (a
# file renamed; the listing must show it). Prints the medians of the
# rounds and writes them to the section "listing-cache" of
# bench/results.md.
#
#   bash bench/listing_cache_ab.sh 5 before=/tmp/old/VeltoDaemon after=build/bin/VeltoDaemon
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=listing-cache
# shellcheck source=bench/common.sh
source bench/common.sh

rounds=${1:?rounds}
shift
[ $# -ge 1 ] || { echo "usage: $0 ROUNDS NAME=DAEMON ..." >&2; exit 2; }
build=build
ab_workspace listing-ab
mkdir -p "$work/drive/data/many"
(cd "$work/drive/data/many" && for i in $(seq -w 1 10000); do echo "file $i" >"file-$i.txt"; done)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
with_admin=1
start_builds 100 "$@"

# The cache hit ratio since the start, as the administrator sees it.
hit_ratio() {
  python3 - "$1" <<'EOF'
import sys
sys.path.insert(0, "tests")
from velto_admin import AdminClient
with AdminClient(int(sys.argv[1]), "admin", "admin") as admin:
    print(dict(AdminClient.values(admin.request("GETDIRCACHEINFO"))).get("CacheHitRatio", "n/a"))
EOF
}

declare -A warm=() cold=() cpu=() ratio=()
args=(--user bench --pass bench --path many --lines 10000)
for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    line=$("$tool" list --port "${port[$name]}" "${args[@]}" --repeat 30 --warmup 1 --server-pid "${pid[$name]}" |
      tail -n1)
    log "round $round $name repeated: $line"
    [ "$(field_value ok "$line")" = 1 ] || { log "$name failed: $line"; exit 1; }
    warm[$name]+="$(field_value best_seconds "$line") "
    # CPU per listing from CPU per GiB and the bytes of one listing.
    cpu[$name]+="$(awk -v g="$(field_value cpu_s_per_gib "$line")" -v b="$(field_value bytes "$line")" \
      'BEGIN { printf "%.0f", g * b / 1073741824 * 1e6 }') "
  done
done
for name in "${names[@]}"; do ratio[$name]=$(hit_ratio "${port[$name]}"); done
for round in $(seq 1 "$rounds"); do
  for name in "${names[@]}"; do
    line=$("$tool" list --port "${port[$name]}" "${args[@]}" --repeat 9 \
      --cold-file "$work/drive/data/many/file-00001.txt" | tail -n1)
    log "round $round $name cold: $line"
    [ "$(field_value ok "$line")" = 1 ] || { log "$name failed: $line"; exit 1; }
    cold[$name]+="$(field_value best_seconds "$line") "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

load_end=$(cut -d' ' -f1-3 /proc/loadavg)
header="| Figure | Unit |"
rule="|---|---|"
row_warm="| LIST of 10,000 files, repeated (folder unchanged): median of the rounds' best of 30 | ms |"
row_cpu="| The same: server CPU per listing, median of the rounds | µs |"
row_ratio="| Cache hit ratio after the repeated listings (GETDIRCACHEINFO) | % |"
row_cold="| LIST of 10,000 files, cold (first after a change): median of the rounds' best of 9 | ms |"
for name in "${names[@]}"; do
  header+=" $name |"
  rule+="---|"
  row_warm+=" $(median <<<"${warm[$name]}" | awk '{ printf "%.2f", $1 * 1000 }') |"
  row_cpu+=" $(median <<<"${cpu[$name]}") |"
  row_cold+=" $(median <<<"${cold[$name]}" | awk '{ printf "%.2f", $1 * 1000 }') |"
  row_ratio+=" ${ratio[$name]} |"
done

{
  echo "# Listing cache: a 10,000-file folder listed again"
  echo
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_start at the start" \
    "and $load_end at the end, by \`bash bench/listing_cache_ab.sh $rounds ${*}\`" \
    "(Velto $(git rev-parse --short HEAD)). $rounds rounds, the builds taking turns."
  echo
  echo "$header"
  echo "$rule"
  echo "$row_warm"
  echo "$row_cpu"
  echo "$row_ratio"
  echo "$row_cold"
} | tee >(bash bench/results_section.sh listing-cache bench/results.md)
