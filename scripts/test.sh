#!/usr/bin/env bash
# Installs what is missing, builds three configurations and runs every test:
#   build/release  all tests
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer on the tests labelled "sanitize"
#   build/tsan     ThreadSanitizer on the tests labelled "threaded"
# The sanitizer builds include the window toolkit and the windows; their X11 tests start their own
# Xvfb. Each part's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
timings=()
status=0
# part NAME COMMAND...: runs the command, records its time, remembers a failure and goes on.
part() {
  local name=$1 start=$SECONDS
  shift
  "$@" || status=1
  timings+=("$(printf '%-14s %4d s' "$name" $((SECONDS - start)))")
}
configure() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs"
}

part dependencies scripts/install-deps.sh

part release-build configure build/release
part release-tests ctest --test-dir build/release --output-on-failure -j"$jobs"

part asan-build configure build/asan -DINSTALLER_SANITIZE=address
# Children that draw windows (the sample product, the installer) leak inside fontconfig and Cairo.
part asan-tests env ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/uikit/lsan.supp" \
  ctest --test-dir build/asan --output-on-failure -L sanitize -j"$jobs"

part tsan-build configure build/tsan -DINSTALLER_SANITIZE=thread
part tsan-tests env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -L threaded -j"$jobs"

echo "== time per part"
printf '%s\n' "${timings[@]}"
echo "total          $SECONDS s"
exit $status
