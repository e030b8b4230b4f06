#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and runs each one for a
# while (FUZZ_SECONDS, default 30). Crashes are written to build/fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DINSTALLER_BUILD_FUZZERS=ON -DINSTALLER_BUILD_TESTS=OFF -DINSTALLER_BUILD_UI=ON \
  -DINSTALLER_SANITIZE=address >/dev/null
cmake --build build/fuzz -j2

# fontconfig keeps its font cache for the whole process; the layout and markup targets load it.
export LSAN_OPTIONS=suppressions=$PWD/tests/uikit/lsan.supp

status=0
while IFS= read -r target; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  crashes=build/fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  seeds=fuzz/${name#fuzz_}/seeds
  [[ -d $seeds ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "== $name (${seconds}s)"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" || status=1
done < <(find build/fuzz/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort)
exit $status
