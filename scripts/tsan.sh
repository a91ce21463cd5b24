#!/usr/bin/env bash
# tsan.sh [--build-only]: builds the tests of what worker threads read while
# the server thread changes it (threads_test: the judge's workers and the
# account roster's views) with ThreadSanitizer in build-tsan, and runs
# them. Only that target is built, so the stage takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-tsan -DVELTO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_WITH_QT=OFF -- --target threads_test
[ "${1:-}" = "--build-only" ] && exit 0
# A report fails the run; the tests that wait on a loaded machine still pass.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" build-tsan/bin/threads_test
