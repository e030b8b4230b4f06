#!/usr/bin/env bash
# The main job, until the installer's window exists: starts the local stand-in of the maker's
# services, loads the product configuration from it exactly as the installer does (falling back to
# skin/configure/configure.xml), and shows where the diagnostic log went and what it holds.
# Nothing outside a scratch folder is touched: LUMAREST_SYSTEM_ROOT redirects the registry and the
# temporary folder there.
#   Extra arguments go to the stand-in, e.g.  scripts/run-demo.sh --behaviour /QueryDownloader=fail
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_UI=OFF \
  -DINSTALLER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target installer-config-demo

scratch=$(mktemp -d "${TMPDIR:-/tmp}/installer-demo-XXXXXX")
mkdir -p "$scratch/system/tmp"
python3 tools/service_standin/service_standin.py --record "$scratch/requests.jsonl" "$@" \
  >"$scratch/standin.out" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT

port=
for _ in $(seq 1 200); do
  port=$(head -n 1 "$scratch/standin.out" 2>/dev/null || true)
  [[ -n $port ]] && break
  kill -0 "$standin" 2>/dev/null || { echo "run-demo: the stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -n $port ]] || { echo "run-demo: the stand-in did not announce its port" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "Stand-in of the maker's services on $base"

LUMAREST_SYSTEM_ROOT="$scratch/system" \
  INSTALLER_SERVICE_BASE="$base" \
  INSTALLER_SERVICE_LOCATOR_URL="$base/downloads/service/softwarelog.txt" \
  INSTALLER_GEOLOCATION_URL="$base/csv" \
  INSTALLER_ANALYTICS_COLLECTOR_URL="$base/collect" \
  TMPDIR= \
  "$build/tools/config_demo/installer-config-demo"

echo
echo "=== Requests the stand-in received (also in $scratch/requests.jsonl):"
python3 - "$scratch/requests.jsonl" <<'PY'
import json, sys
try:
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
except FileNotFoundError:
    lines = []
for line in lines:
    r = json.loads(line)
    print(f'{r["method"]} {r["path"]}' + (f'?{r["query"]}' if r["query"] else ""))
if not lines:
    print("(none)")
PY
echo
echo "Scratch folder (system root, logs): $scratch"
