#!/usr/bin/env bash
# Installs what is missing, builds three configurations and runs every test:
#   build/release  all tests
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer on the tests labelled "sanitize"
#   build/tsan     ThreadSanitizer on the tests labelled "threaded"
# The sanitizer builds include the window toolkit and the windows; their X11 tests start their own
# Xvfb. A sanitizer tree builds only the programs its tests run (those the release tree's tests of
# its label run, with what they need), and it builds while the tests before it run, at low
# priority: those tests mostly wait on servers, windows and time-outs. Each part's time is
# printed at the end; a build's output is in build/<tree>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# A test that hangs ends here unless it sets a time-out of its own.
test_timeout=600
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# part NAME COMMAND...: runs the command, records its time, remembers a failure and goes on.
part() {
  local name=$1 start=$SECONDS
  shift
  "$@" || echo "$name" >>"$results/failed"
  printf '%-14s %4d s\n' "$name" $((SECONDS - start)) >>"$results/times"
}

# build TREE [TARGET...] -- CMAKE_ARGS...: configures the tree (Ninja and lld when it is new) and
# builds the targets (all without any), with the output in build/TREE.log. The trees build in
# batches of sources (a unity build): about a third less time than one compilation per source.
build() {
  local tree=$1 targets=()
  shift
  while [[ $1 != -- ]]; do
    targets+=(--target "$1")
    shift
  done
  shift
  local dir=build/$tree generator=()
  [[ -f $dir/CMakeCache.txt ]] || generator=(-G Ninja)
  mkdir -p build
  if ! { cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DINSTALLER_LINKER=lld -DCMAKE_UNITY_BUILD=ON "$@" &&
    cmake --build "$dir" -j"$jobs" "${targets[@]}"; } \
    >"build/$tree.log" 2>&1; then
    tail -n 60 "build/$tree.log"
    return 1
  fi
}

# The programs (target names) that the release tree's tests labelled $1 run (selected as
# run_tests selects them).
programs_of_label() {
  ctest --test-dir build/release -L "$1" --show-only=json-v1 | python3 -c '
import json, os, sys
tree = os.path.realpath("build/release") + os.sep
programs = {os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]
            if t.get("command") and os.path.realpath(t["command"][0]).startswith(tree)}
print("\n".join(sorted(programs)))'
}

# sanitizer_build TREE SANITIZER LABEL: builds the programs of the label in the tree.
sanitizer_build() {
  local programs
  programs=$(programs_of_label "$3") && [[ -n $programs ]] || return 1
  # shellcheck disable=SC2086 # one target a word
  build "$1" $programs -- -DINSTALLER_SANITIZE="$2"
}

run_tests() {  # tree, ctest arguments...
  local dir=build/$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$test_timeout" "$@"
}

part dependencies scripts/install-deps.sh
part release-build build release --

# Two lanes: the sanitizer builds one after the other in the background, at low priority, and the
# tests of each tree once it is built. The shorter TSan build goes first, behind the release
# tests; the longer ASan build then runs behind the TSan tests, the longest of the test parts.
{
  renice -n 19 -p "$BASHPID" >/dev/null || true
  part tsan-build sanitizer_build tsan thread threaded
  touch "$results/tsan.built"
  part asan-build sanitizer_build asan address sanitize
  touch "$results/asan.built"
} &
lane=$!
built() {  # waits for the tree, or for the lane to end
  while [[ ! -e $results/$1.built ]] && kill -0 "$lane" 2>/dev/null; do sleep 5; done
}

part release-tests run_tests release
built tsan
# Every transfer may ask GIO's proxy resolver, whose own locking TSan cannot see.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/platform/tsan.supp" \
  part tsan-tests run_tests tsan -L threaded
built asan
# Children that draw windows (the sample product, the installer) leak inside fontconfig and Cairo.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/uikit/lsan.supp" \
  part asan-tests run_tests asan -L sanitize
wait

echo "== time per part (the sanitizer builds overlap the tests)"
cat "$results/times"
echo "total          $SECONDS s"
if [[ -s $results/failed ]]; then
  echo "failed: $(xargs <"$results/failed")"
  exit 1
fi
