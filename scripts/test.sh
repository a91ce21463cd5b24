#!/usr/bin/env bash
# Installs what is missing, builds Velto twice (plain, and with ASan and
# UBSan) and runs every test: unit and end-to-end tests on the plain build,
# unit tests on the sanitizer build; then builds the fuzz targets with clang
# and runs each for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
bash scripts/build.sh build
(cd build && ctest --output-on-failure --parallel "$jobs" --timeout 300)

bash scripts/build.sh build-asan -DVELTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure --parallel "$jobs" --timeout 300 -L unit)

bash scripts/fuzz.sh 20
