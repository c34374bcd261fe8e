#!/usr/bin/env bash
# The upload of the same image at the same rate through the command line on both systems:
# ventrik on Linux on the simulator's pseudo-terminal directly, and ventrik.exe under
# Wine through a COM port whose far end is the same pseudo-terminal. Each run programs
# flash with --report; the upload is the time from the log line "Uploading hex file to
# bootloader:" to "Upload successful!" in the report (to the millisecond), so both are
# timed by the same code. The simulator paces its replies and takes each incoming byte's
# time on the wire into account, like a real line. Prints a Markdown table: the line's
# floor (per record line the 8 ms pause, the 44-byte line and its XON at 10 bits a byte),
# the median upload of each system, and Windows against Linux.
#
#   bench/windows_upload.sh [--case KIB:BAUD]... [--runs N]   (default: 16:115200 16:19200, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

cases=()
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --case) cases+=("$2"); shift ;;
    --runs) runs="$2"; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
  shift
done
[ ${#cases[@]} -gt 0 ] || cases=(16:115200 16:19200)

bash scripts/install-deps.sh wine64 python3 > /dev/null
bash scripts/build-windows.sh > /dev/null
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENTRIK_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target ventrik ventrik-sim > /dev/null

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work="$(mktemp -d /tmp/ventrik-windows-upload-XXXXXX)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 VENTRIK_HOME="$work/home"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null || true
  "$wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX" "$VENTRIK_HOME/ports"
"$wineserver" -p > /dev/null 2>&1
"$wine" wineboot -i > /dev/null 2>&1

# A fresh simulator for every run, as COM7 of both systems: a ports/ link on Linux, a
# dosdevices link under Wine.
start_sim() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null && wait "$sim_pid" 2> /dev/null || true
  rm -f "$work/sim"
  "$build/sim/ventrik-sim" --link "$work/sim" --pace --pace-input > /dev/null 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$work/sim" ] && break; sleep 0.05; done
  ln -sfn "$(readlink -f "$work/sim")" "$VENTRIK_HOME/ports/com7"
  ln -sfn "$(readlink -f "$work/sim")" "$WINEPREFIX/dosdevices/com7"
}

# The upload's seconds in a report.
upload_seconds() {
  python3 - "$1" << 'EOF'
import json, sys
log = json.load(open(sys.argv[1]))["ports"][0]["log"]
at = {line["text"]: line["t"] for line in log}
print("%.3f" % (at["Upload successful!"] - at["Uploading hex file to bootloader:"]))
EOF
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "| image | baud | record lines | floor (s) | Linux, median (s) | Windows under Wine, median (s) | Windows / Linux | runs |"
echo "|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  kib=${c%%:*}
  baud=${c##*:}
  srec_cat -generate 0 $((kib * 1024)) -repeat-string "ventrik $kib KiB " -o "$work/image.hex" -Intel
  cp "$work/image.hex" "$WINEPREFIX/drive_c/image.hex"
  lines=$((kib * 64 + 1))
  floor=$(awk -v l="$lines" -v b="$baud" 'BEGIN {printf "%.2f", l * (0.008 + 45 * 10 / b)}')
  linux=()
  windows=()
  for _ in $(seq "$runs"); do
    start_sim
    "$build/app/ventrik" --port 7 --baud "$baud" --flash "$work/image.hex" --report "$work/linux.json" > /dev/null
    linux+=("$(upload_seconds "$work/linux.json")")
    start_sim
    "$wine" build-windows/app/ventrik.exe --port 7 --baud "$baud" --flash 'C:\image.hex' \
      --report 'C:\windows.json' > /dev/null
    windows+=("$(upload_seconds "$WINEPREFIX/drive_c/windows.json")")
  done
  l=$(median "${linux[@]}")
  w=$(median "${windows[@]}")
  echo "| $kib KiB | $baud | $lines | $floor | $l | $w | $(awk -v w="$w" -v l="$l" 'BEGIN {printf "%.3f", w / l}') | $runs |"
  echo "  Linux: ${linux[*]}; Windows: ${windows[*]}" >&2
done
