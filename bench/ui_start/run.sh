#!/usr/bin/env bash
# Window start-up benchmark: time from process start to the first painted frame of the window
# (mapped, and showing more than its background colour, read back from the X server) and the
# peak memory (max RSS from wait4) of lumarest-installer against the local stand-in of the maker's
# services, beside xmessage (and zenity when installed) as yardsticks on the same Xvfb display;
# the installer at scale 1 and 2 (Xft.dpi 96 and 192 through xrdb), each without and with an
# accessibility bus (a private D-Bus session with at-spi-bus-launcher, whose bus the installer's
# AT-SPI bridge then joins).
#
#   bench/ui_start/run.sh [--build-dir build/release] [--runs 7] [--baseline OLD-INSTALLER]
#
# Every round starts each program once, one after the other, so a machine whose load changes
# weighs on all of them alike; the figures are the medians over the rounds, and "÷ xmessage" is
# the median of each round's first frame divided by xmessage's in the same round. --baseline adds
# the rows of another build of the installer (a copy of an earlier lumarest-installer), measured
# in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/release
runs=7
baseline=
while (($#)); do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--runs N] [--baseline INSTALLER]" >&2; exit 2 ;;
  esac
done

cmake --build "$build" -j2 --target lumarest-installer window-grab measured_run >/dev/null
installer=$(realpath "$build/src/app/lumarest-installer")
grab=$build/bench/window-grab
measure=$(realpath "$build/bench/measured_run")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ui-start-bench-XXXXXX")
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

exec {displayfd}<>"$scratch/display"
# -noreset: the resources xrdb sets stay when xrdb leaves.
Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do display=$(head -n 1 "$scratch/display" 2>/dev/null || true); [[ -n $display ]] && break; sleep 0.05; done
export DISPLAY=:$display

python3 tools/service_standin/service_standin.py >"$scratch/standin.out" 2>"$scratch/standin.err" &
pids+=($!)
for _ in $(seq 100); do port=$(head -n 1 "$scratch/standin.out" 2>/dev/null || true); [[ -n $port ]] && break; sleep 0.05; done
base=http://127.0.0.1:$port
mkdir -p "$scratch/system"
export LUMAREST_SYSTEM_ROOT=$scratch/system TMPDIR= LANGUAGE=en_US \
  INSTALLER_SERVICE_BASE=$base INSTALLER_SERVICE_LOCATOR_URL=$base/downloads/service/softwarelog.txt \
  INSTALLER_GEOLOCATION_URL=$base/csv INSTALLER_ANALYTICS_COLLECTOR_URL=$base/collect

# One run: prints "first_frame_ms max_rss_kib".
measure_once() {  # class, command...
  local class=$1 out=$scratch/run.out
  shift
  "$grab" --class "$class" --timeout-ms 20000 -- "$measure" --log /dev/null -- "$@" >"$out" &
  local grabber=$!
  wait "$grabber" || { echo "no window of class $class" >&2; return 1; }
  local launcher
  launcher=$(pgrep -n -f "^$measure --log /dev/null -- $1" || true)
  # End the measured program (the launcher's child); the launcher then prints its figures.
  [[ -n $launcher ]] && pkill -TERM -P "$launcher" || true
  for _ in $(seq 200); do (($(wc -l <"$out") >= 2)) && break; sleep 0.05; done
  local ms rss
  ms=$(awk '/^painted/ {print $2}' "$out")
  rss=$(awk 'NR > 1 && NF == 5 {print $4}' "$out" | tail -n 1)
  echo "$ms $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# The accessibility bus: a session bus of our own and at-spi-bus-launcher on it. The runs without
# it must not find one of the desktop's.
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
export XDG_RUNTIME_DIR=$scratch
dbus-daemon --session --nofork --print-address=1 >"$scratch/session" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do session=$(head -n 1 "$scratch/session" 2>/dev/null || true); [[ -n $session ]] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$session /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root AT_SPI_BUS 2>/dev/null | grep -q unix: && break; sleep 0.05; done
a11y_bus=$(xprop -root AT_SPI_BUS | sed -n 's/.*= "\(.*\)"$/\1/p')
# Without a bus the installer must not find the launcher's address on the root window either.
xprop -root -remove AT_SPI_BUS

dpi() { printf 'Xft.dpi: %s\n' "$1" | xrdb -nocpp -merge /dev/stdin; }

# The programs: name, dpi, window class, command. xmessage comes first in every round.
names=() dpis=() classes=() commands=()
program() {  # name, dpi, class, command...
  names+=("$1") dpis+=("$2") classes+=("$3")
  shift 3
  commands+=("$(printf '%q ' "$@")")
}
program xmessage 96 Xmessage xmessage -center "Lumarest Studio"
command -v zenity >/dev/null && program zenity 96 Zenity zenity --info --text "Lumarest Studio"
builds=("lumarest-installer=$installer")
[[ -n $baseline ]] && builds+=("baseline=$baseline")
for entry in "${builds[@]}"; do
  for scale in 1 2; do
    program "${entry%%=*} (scale $scale)" $((96 * scale)) LUMAREST_UI_Frame "${entry#*=}"
    program "${entry%%=*} (scale $scale, AT-SPI)" $((96 * scale)) LUMAREST_UI_Frame \
      env AT_SPI_BUS_ADDRESS="$a11y_bus" "${entry#*=}"
  done
done

declare -A times sizes ratios
echo "display $DISPLAY (Xvfb 1920x1080x24, no window manager), $runs rounds, medians"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= runs; round++)); do
  yardstick=
  for i in "${!names[@]}"; do
    dpi "${dpis[i]}"
    eval "set -- ${commands[i]}"
    read -r ms rss < <(measure_once "${classes[i]}" "$@")
    [[ -z $yardstick ]] && yardstick=$ms
    times[$i]+="$ms "
    sizes[$i]+="$rss "
    ratios[$i]+="$(awk -v a="$ms" -v b="$yardstick" 'BEGIN {printf "%.3f", a / b}') "
  done
done
dpi 96
printf '%-40s %13s %11s %14s\n' program "first frame" "÷ xmessage" "peak memory"
for i in "${!names[@]}"; do
  printf '%-40s %10s ms %11s %10s MiB   (runs: %sms)\n' "${names[i]}" \
    "$(printf '%s\n' ${times[$i]} | median)" \
    "$(printf '%s\n' ${ratios[$i]} | median | awk '{printf "%.2f", $1}')" \
    "$(printf '%s\n' ${sizes[$i]} | median | awk '{printf "%.1f", $1 / 1024}')" "${times[$i]}"
done
command -v zenity >/dev/null ||
  echo "zenity not installed (apt-get install zenity to compare with it)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
