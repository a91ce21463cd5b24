#!/usr/bin/env bash
# results_section.sh NAME FILE: puts standard input in place of the section
# NAME of FILE (the lines between "<!-- NAME -->" and "<!-- /NAME -->"), or
# appends it as a new section; the rest of FILE stays as it is. bench/run.sh
# and bench/soak.sh each keep their own section of bench/results.md.
set -euo pipefail
name=$1
file=$2
body=$(mktemp)
trap 'rm -f "$body"' EXIT
cat >"$body"
touch "$file"
awk -v name="$name" -v body="$body" '
  BEGIN { first = "<!-- " name " -->"; last = "<!-- /" name " -->" }
  function put() { while ((getline line < body) > 0) print line; close(body) }
  $0 == first { print; put(); skipping = 1; done = 1; next }
  $0 == last { skipping = 0; print; next }
  !skipping { print }
  END { if (!done) { if (NR > 0) print ""; print first; put(); print last } }
' "$file" >"$file.new"
mv "$file.new" "$file"
