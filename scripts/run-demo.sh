#!/usr/bin/env bash
# The main job: builds the installer and the signed sample product, starts the maker's side on
# loopback (the stand-in of the maker's services with its collector and exception endpoint; nginx
# serving the signed sample setup over HTTPS with a test CA; a configuration naming it and its
# MD5) and runs lumarest-installer against it.
#
#   scripts/run-demo.sh [--auto] [--fail network|stall|signature|digest|timeout] [--build-dir DIR]
#
# On $DISPLAY you click through the installer yourself. With --auto, or without a display, it runs
# under Xvfb and is driven with xdotool through Install, the installing page, the finish page and
# Start, with a screenshot of each; then it prints where the pictures, the log and the received
# events are. --fail shows a failure road instead: network (the network goes away while the
# setup downloads; the services and the installer share a network namespace of their own), stall (the
# download server stops sending), signature (the setup is unsigned), digest (the configured MD5
# is wrong but the signature good: reported, then installed), timeout (the setup outlasts the
# installer's wait, shortened for the demo).
#
# Everything it writes stays in a demo folder under <build dir>/runs/ (build/demo/runs/), whose system/ subfolder is
# LUMAREST_SYSTEM_ROOT (registry, program folder, temporary folder; it also lets the installer
# run without root). Nothing is left running when it ends, Ctrl+C included.
set -euo pipefail
cd "$(dirname "$0")/.."

auto=
fail=
build=build/demo
while (($#)); do
  case $1 in
    --auto) auto=1; shift ;;
    --fail)
      [[ ${2:-} =~ ^(network|stall|signature|digest|timeout)$ ]] ||
        { echo "run-demo: --fail takes network, stall, signature, digest or timeout" >&2; exit 2; }
      fail=$2; shift 2 ;;
    --build-dir) build=${2:?--build-dir takes a folder}; shift 2 ;;
    *) echo "usage: $0 [--auto] [--fail network|stall|signature|digest|timeout] [--build-dir DIR]" >&2
       exit 2 ;;
  esac
done
if [[ $fail == network && $(id -u) -ne 0 ]]; then
  echo "run-demo: --fail network needs root (it makes a network namespace)" >&2
  exit 2
fi

scripts/install-deps.sh

[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumarest-installer window-grab e2e-services

build=$(realpath "$build")
demo=$build/runs/$(date +%Y%m%d-%H%M%S)${fail:+-$fail}
pictures=$demo/pictures
events=$demo/events.jsonl
mkdir -p "$demo/system" "$pictures"

pids=()
netns=
stop_all() {
  trap - EXIT INT TERM
  # The product, started by the installer, runs from the demo's program folder.
  for exe in /proc/[0-9]*/exe; do
    [[ $(readlink "$exe" 2>/dev/null) == "$demo/"* ]] && pids+=("$(basename "$(dirname "$exe")")")
  done
  # The latest first: the product and the installer before their display and services.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  exec {services_in}>&- 2>/dev/null || true
  wait 2>/dev/null || true
  [[ -n $netns ]] && ip netns del "$netns" 2>/dev/null || true
}
trap stop_all EXIT
trap 'echo; echo "run-demo: interrupted" >&2; stop_all; exit 130' INT TERM

# Without network: the services and the installer run in a network namespace with a loopback and
# a pair of linked interfaces, which go away once the setup is downloading.
in_netns=()
if [[ $fail == network ]]; then
  netns=lumarest-demo-$$
  ip netns add "$netns"
  ip -n "$netns" link set lo up
  ip -n "$netns" link add wire0 type veth peer name wire1
  ip -n "$netns" addr add 192.0.2.1/24 dev wire0
  ip -n "$netns" link set wire1 up
  ip -n "$netns" link set wire0 up
  in_netns=(ip netns exec "$netns")
fi

# The maker's side; it ends when the write end of its input closes, whatever becomes of us.
mkfifo "$demo/services.in"
services_options=(--fault none --record "$events")
[[ $fail =~ ^(signature|digest|stall)$ ]] && services_options[1]=$fail
[[ $fail == network ]] && services_options+=(--crawl)
"${in_netns[@]}" "$build/tests/e2e/e2e-services" "${services_options[@]}" \
  <"$demo/services.in" >"$demo/services.env" &
pids+=($!)
exec {services_in}>"$demo/services.in"
for _ in $(seq 1 600); do
  grep -qx ready "$demo/services.env" 2>/dev/null && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "run-demo: the local services did not start" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$demo/services.env" || { echo "run-demo: the local services did not start" >&2; exit 1; }

installer_env=("LUMAREST_SYSTEM_ROOT=$demo/system")
while IFS= read -r line; do
  case $line in
    SETUP_URL=*) echo "Product setup served at ${line#SETUP_URL=}" ;;
    SETUP_MD5=*) echo "Its MD5: ${line#SETUP_MD5=}" ;;
    INSTALLER_SERVICE_BASE=*) echo "Stand-in of the maker's services on ${line#*=}"; installer_env+=("$line") ;;
    *=*) installer_env+=("$line") ;;
  esac
done <"$demo/services.env"
# The wait for the setup becomes two one-second passes, and the setup takes a minute.
[[ $fail == timeout ]] &&
  installer_env+=(LUMAREST_INSTALLER_WAIT_PASSES=2 LUMAREST_INSTALLER_PASS_MS=1000
    LUMAREST_SAMPLE_SETUP_MS=60000)
installer_command=("${in_netns[@]}" env -u TMPDIR "${installer_env[@]}"
  "$build/src/app/lumarest-installer")

# --- Driving the installer on Xvfb, as a user would, with a screenshot of each page.
grab_tool=$build/bench/window-grab
shots=0
# shot CLASS NAME: waits for a painted window of that class and saves it as the next picture.
shot() {
  shots=$((shots + 1))
  local file=$pictures/$shots-$2.png
  if "$grab_tool" --class "$1" --timeout-ms 60000 --out "$file" >/dev/null; then
    echo "  picture: $file"
  else
    echo "  (no $1 window to take $2 from)"
  fi
}
window_of() { xdotool search --onlyvisible --class "$1" 2>/dev/null | head -n 1; }
# click CLASS X Y: a real click at a point of the window, in window coordinates.
click() {
  local window X Y WIDTH HEIGHT SCREEN WINDOW
  window=$(window_of "$1")
  [[ -n $window ]] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
event_seen() { grep -q -- "$1" "$events" 2>/dev/null; }
running() { kill -0 "$installer" 2>/dev/null; }
ended() { ! running; }
# wait_for SECONDS COMMAND...: polls the command until it holds; false at the deadline.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# settled COMMAND...: a message box is up, the installer has ended, or the command holds.
settled() { [[ -n $(window_of MESSAGEBOX_UI_Frame) ]] || ! running || "$@"; }

# Positions in the shipped skin (window coordinates).
install_button=(325 266)  # install_btn, and start_app at the same place on the finish page
close_button=(628 22)     # closebtn of the main window
box_close=(478 22)        # closebtn of a message box

drive_installer() {
  shot LUMAREST_UI_Frame setup
  click LUMAREST_UI_Frame "${install_button[@]}"
  wait_for 60 settled event_seen 3.Downloading || true
  shot LUMAREST_UI_Frame installing
  # The end: the finish event, or a message box telling what went wrong.
  if ! wait_for 600 settled event_seen 6.ProgramFinsh; then
    echo "run-demo: the installation did not end within ten minutes" >&2
    return 1
  fi
  if ! running; then
    echo "run-demo: the installer ended before the finish page" >&2
    return 1
  elif [[ -n $(window_of MESSAGEBOX_UI_Frame) ]]; then
    shot MESSAGEBOX_UI_Frame message-box
    click MESSAGEBOX_UI_Frame "${box_close[@]}"
    wait_for 30 bash -c '[[ -z $(xdotool search --onlyvisible --class MESSAGEBOX_UI_Frame 2>/dev/null) ]]' || true
    shot LUMAREST_UI_Frame failed
    click LUMAREST_UI_Frame "${close_button[@]}"
  else
    shot LUMAREST_UI_Frame finished
    click LUMAREST_UI_Frame "${install_button[@]}"
    shot LumarestStudioWindow product
  fi
  wait_for 60 ended || echo "run-demo: the installer is still running" >&2
  echo "Pictures: $pictures"
}

if [[ $fail == network ]]; then
  ( wait_for 600 event_seen 3.Downloading && ip -n "$netns" link del wire0 &&
    echo "The network is gone." ) &
  pids+=($!)
fi

if [[ -z $auto ]] && [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  echo "The installer's window is on $DISPLAY; close it to end the demo."
  "${installer_command[@]}" debug || true
else
  exec {displayfd}<>"$demo/display"
  Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  display=
  for _ in $(seq 1 300); do
    display=$(head -n 1 "$demo/display" 2>/dev/null || true)
    [[ -n $display ]] && break
    sleep 0.1
  done
  [[ -n $display ]] || { echo "run-demo: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$display
  echo "Running on Xvfb $DISPLAY, driven with xdotool"
  "${installer_command[@]}" &
  installer=$!
  pids+=("$installer")
  drive_installer
fi

echo
echo "=== Events the stand-in received (all requests in $events):"
python3 - "$events" <<'PY'
import json, sys, urllib.parse
try:
    lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
except FileNotFoundError:
    lines = []
for line in lines:
    r = json.loads(line)
    if r["path"] == "/collect":
        hit = urllib.parse.parse_qs(r["body"])
        print("  hit:", " / ".join(hit.get(k, [""])[0] for k in ("ec", "ea", "el")))
    elif r["path"] == "/api/exception/send":
        print("  failure report:", r["body"][:200])
    else:
        print(f'  {r["method"]} {r["path"]}')
if not lines:
    print("  (none)")
PY
echo
log=$(find "$demo/system" -name '*.log' ! -name 'LR_*' ! -name '*_Setup_*' 2>/dev/null | head -n 1)
echo "Diagnostic log: ${log:-(none written)}"
echo "Installation folder: $(find "$demo/system/opt" -mindepth 2 -maxdepth 2 -type d 2>/dev/null | head -n 1)"
echo "Demo folder (system root, services, events): $demo"
