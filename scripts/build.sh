#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] [-- build options...]: configures
# (once) and builds; what follows "--" goes to the build, e.g.
# "-- --target VeltoDaemon".
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
configure=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
[ $# -gt 0 ] && shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${configure[@]}"
fi
cmake --build "$dir" --parallel "$(nproc)" "$@"
