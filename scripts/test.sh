#!/usr/bin/env bash
# Installs what is missing, builds three configurations and runs every test:
#   build/release  all tests
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer on the tests labelled "sanitize"
#   build/tsan     ThreadSanitizer on the tests labelled "threaded"
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
configure() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

status=0
configure build/release
ctest --test-dir build/release --output-on-failure -j"$jobs" || status=1

configure build/asan -DINSTALLER_SANITIZE=address -DINSTALLER_BUILD_UI=OFF
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -L sanitize -j"$jobs" ||
  status=1

configure build/tsan -DINSTALLER_SANITIZE=thread -DINSTALLER_BUILD_UI=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -L threaded -j"$jobs" || status=1

exit $status
