#!/usr/bin/env bash
# The main job: starts the local stand-in of the maker's services and runs lumarest-installer
# against it. On $DISPLAY the window stays until you close it. Without a display it runs under
# Xvfb, saves a screenshot of the window and prints where it is. Afterwards it shows the requests
# the stand-in received and where the diagnostic log went.
# Nothing outside a scratch folder is touched: LUMAREST_SYSTEM_ROOT redirects the registry, the
# program folder and the temporary folder there (and lets the installer run without root).
#   Extra arguments go to the stand-in, e.g.  scripts/run-demo.sh --behaviour /QueryDownloader=fail
#   LUMAREST_DEMO_MESSAGE_BOXES=2,7 scripts/run-demo.sh  also raises those message box kinds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumarest-installer window-grab

scratch=$(mktemp -d "${TMPDIR:-/tmp}/installer-demo-XXXXXX")
mkdir -p "$scratch/system"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

python3 tools/service_standin/service_standin.py --record "$scratch/requests.jsonl" "$@" \
  >"$scratch/standin.out" &
pids+=($!)
port=
for _ in $(seq 1 200); do
  port=$(head -n 1 "$scratch/standin.out" 2>/dev/null || true)
  [[ -n $port ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "run-demo: the stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -n $port ]] || { echo "run-demo: the stand-in did not announce its port" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "Stand-in of the maker's services on $base"

headless=
if [[ -z ${DISPLAY:-} ]] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  exec {displayfd}<>"$scratch/display"
  Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    display=$(head -n 1 "$scratch/display" 2>/dev/null || true)
    [[ -n $display ]] && break
    sleep 0.1
  done
  export DISPLAY=:$display
  echo "No display: running on Xvfb $DISPLAY"
fi

export LUMAREST_SYSTEM_ROOT="$scratch/system" TMPDIR= \
  INSTALLER_SERVICE_BASE="$base" \
  INSTALLER_SERVICE_LOCATOR_URL="$base/downloads/service/softwarelog.txt" \
  INSTALLER_GEOLOCATION_URL="$base/csv" \
  INSTALLER_ANALYTICS_COLLECTOR_URL="$base/collect"

if [[ -n $headless ]]; then
  "$build/src/app/lumarest-installer" &
  installer=$!
  pids+=("$installer")
  "$build/bench/window-grab" --class LUMAREST_UI_Frame --timeout-ms 20000 \
    --out "$scratch/lumarest-installer.png" >/dev/null
  echo "Screenshot of the installer's window: $scratch/lumarest-installer.png"
  kill "$installer"
else
  echo "The installer's window is on $DISPLAY; close it to end the demo."
  "$build/src/app/lumarest-installer" debug
fi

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
echo "Diagnostic log: $(find "$scratch/system/tmp" -name '*.log' ! -name 'LR_*' | head -n 1)"
echo "Scratch folder (system root, logs): $scratch"
