#!/usr/bin/env bash
# bench/judge_budget.sh [DAEMON]: the delegation judge's answers and costs
# on ordinary rule sets. VeltoDaemon on a settings file of two domains
# (bench/judge_budget_store.py): Domain administrators with 12, 25 and 50
# keyword refusals of their own, accounts with as many of other words,
# and a group of many members, each with 20 name refusals of its own.
# bench/judge_budget.py sends each request in turn and waits for its reply
# while the Domain administrator of the second domain saves one of its
# accounts every second.
#
# Rows: kwK-new, kwK-add, kwK-drop (K = 12, 25, 50: an account made in
# C:\r\users, a rule added to and one dropped from an account of another
# folder, by an administrator with K keywords, the account with K of its
# own); wild25 and wild50 (an account saved with N wildcard refusals
# *NNN*| and N folder rules); w50-new, w50-add, w50-drop, w50-sysdrop,
# mixed62-new (an administrator with 12 mixed rules and accounts of 50
# keyword grants: made, one added, the last dropped, one dropped from an
# account a System administrator made, an account of 62 mixed rules); group-first and group-again (the group of
# JUDGE_MEMBERS members saved with one more folder rule, right after the
# start and once more).
#
# Prints the table and writes it to the section judge-budget of
# bench/results.md. Targets: every keyword row answered exactly (200);
# the group answered, or refused as too large, within the judge's budget;
# the second domain's longest reply far below the judgements' time.
#
#   bash bench/judge_budget.sh                       # build/bin/VeltoDaemon
#   JUDGE_ROWS="kw12-new group-first" bash bench/judge_budget.sh /tmp/other/VeltoDaemon
#
# behind-wild150: three sessions of one Domain administrator each make an
# account of 150 wildcard refusals and 150 folder rules at once, then a
# fourth adds one rule to another account: its wait, and the three's.
#
# First, one domain saves an account whose rules spend the judge's whole
# budget (12 date grants *2000-??-*) alone; then JUDGE_DOMAINS domains
# (default 16) each save one at the same time: one row with the server's
# threads (before, most meanwhile) and resident size (before, peak,
# after), and one with the wait of a one-rule save of the second domain
# sent while they are judged. Then the same three rows for a step of one
# rule that spends the whole budget: a grant added behind an account's 149
# refusals of dates (*2000-??-*|), alone and in every domain at once.
#
# Knobs (environment): JUDGE_MEMBERS (default 100000), JUDGE_ROWS (default
# all), JUDGE_DOMAINS (default 16; 0 leaves the row out),
# JUDGE_REPLY_TIMEOUT (seconds, default 600), JUDGE_NOTE (a sentence for
# the heading, such as what else ran on the machine), BENCH_RESULTS (the
# results file, default bench/results.md).
set -euo pipefail
cd "$(dirname "$0")/.."
log_name=judge-budget
source bench/common.sh

daemon=${1:-build/bin/VeltoDaemon}
members=${JUDGE_MEMBERS:-100000}
timeout=${JUDGE_REPLY_TIMEOUT:-600}
results=${BENCH_RESULTS:-bench/results.md}
[ -x "$daemon" ] || { log "no program at $daemon"; exit 1; }
server_work judge-budget

port=$(free_port)
other_port=$(free_port)
mkdir -p "$work/drive/r/users/bud" "$work/drive/r/sys/bud" "$work/drive/shared" "$work/drive/r/users" "$work/drive/r/wide" "$work/drive/data" "$work/drive/o" "$work/bin" "$work/units"
for k in 12 25 50; do mkdir -p "$work/drive/r/other/acc$k/pub"; done
log "writing a settings file with a group of $members members"
domains=${JUDGE_DOMAINS:-16}
domain_ports=()
for ((k = 3; k < 3 + domains; k++)); do
  domain_ports+=("$(free_port)")
  mkdir -p "$work/drive/j$k/pub"
done
python3 bench/judge_budget_store.py "$work/bin/VeltoDaemon.ini" "$members" "$port" "$other_port" "$(free_port)" \
  "${domain_ports[@]}"
cp "$daemon" "$work/bin/VeltoDaemon"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
start_server "$work" "$work/drive"
wait_listening "$port" 1200 && wait_listening "$other_port" || true
for p in "${domain_ports[@]}"; do wait_listening "$p" || true; done
rows=$(python3 bench/judge_budget.py --port "$port" --other-port "$other_port" --pid "$server" --timeout "$timeout" \
  ${JUDGE_ROWS:+--rows $JUDGE_ROWS} ${domain_ports[@]:+--domain-ports ${domain_ports[@]}})
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
server=""

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "# The delegation judge on ordinary rule sets, and a second domain meanwhile"
  echo
  echo "Run on $started, Velto $(git rev-parse --short HEAD), by \`bash bench/judge_budget.sh\`."
  echo "Machine: $(machine); load average $load_before before the run" \
    "and $load_after at its end.${JUDGE_NOTE:+ $JUDGE_NOTE}"
  echo "One server, the requests one after another: kwK rows by a Domain administrator with K keyword refusals"
  echo "in a shared folder (\`C:\\shared\\*wNN*|\`) on an account with K of other words (\`*vNN*|\`,"
  echo "\`C:\\r\\other\\*vNN*|\`): new (a plain account"
  echo "made in \`C:\\r\\users\`), add (one rule added), drop (one rule dropped); wildN: an account saved with N"
  echo "wildcard refusals \`*NNN*|\` and N folder rules; group: a group of $members members, each with 20 name"
  echo "refusals of its own, saved with one more folder rule (first: right after the start, while the domain's"
  echo "accounts are read). Meanwhile the Domain administrator of a second domain saves one account every second:"
  echo "its longest and median reply among the saves that waited during the request (each save rewrites the"
  echo "settings file both domains share, so the median shows what the write alone takes). Memory: the server's"
  echo "peak (VmHWM) and current (VmRSS) resident size after the request. The behind rows give the wait of the"
  echo "one-rule save and, in the fourth column, the three costly saves' replies and longest wait in ms."
  echo "The whole-budget rows: an account of 12 date grants \`*2000-??-*\` and 51 folder rules saved, and a"
  echo "grant added behind an account's 149 date refusals \`*2000-??-*|\` (one rule changed), by one domain"
  echo "alone, then by $domains domains at once, with another domain's one-rule save sent 0.5 s after them."
  echo
  echo "| Row | Reply | wait, ms | other domain's longest reply, ms | its median, ms | other domain's saves | peak memory, MiB | memory after, MiB |"
  echo "|---|---|---|---|---|---|---|---|"
  echo "$rows"
} >"$work/table.md"
cat "$work/table.md"
bash bench/results_section.sh judge-budget "$results" <"$work/table.md"
log "written to $results"
