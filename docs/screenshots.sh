#!/usr/bin/env bash
# Takes the README's pictures of the window afresh: real runs under a virtual X server
# against ventrik-sim, driven by keys and clicks (xdotool), grabbed with ImageMagick.
#   bash docs/screenshots.sh [BUILD_DIR]      (default: build)
# Needs xvfb-run, xdotool, import and convert; writes docs/screenshot*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
gui="$PWD/$build/app/ventrik_gui"
sim="$PWD/$build/sim/ventrik-sim"
docs="$PWD/docs"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

# A short, fixed folder: its paths show in the pictures.
work=/tmp/ventrik-demo
rm -rf "$work"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/firmware" "$work/ports"
cp examples/blink-flash.hex examples/settings-eeprom.hex "$work/firmware/"

# One picture: a simulated target with `sim_options`, the window with the settings lines
# `extra` besides the port and the two files, the `steps` done to it.
shoot() {
  local file=$1 sim_options=$2 steps=$3 extra=${4:-}
  local home="$work"
  rm -f "$home/ports/com99"
  printf '[basic_configuration]\r\nselectedComPort = 99\r\nselectedBaudrate = 115200\r\npathToFlashHexfile = "%s"\r\npathToEepromHexfile = "%s"\r\n%b' \
    "$work/firmware/blink-flash.hex" "$work/firmware/settings-eeprom.hex" "$extra" > "$home/ventrik_gui.ini"
  # shellcheck disable=SC2086
  "$sim" --link "$home/ports/com99" --pace $sim_options > "$home/sim.log" 2>&1 &
  sim_pid=$!
  sleep 0.5
  VENTRIK_HOME="$home" "$gui" > "$home/gui.log" 2>&1 &
  local gui_pid=$!
  local window
  window=$(xdotool search --sync --name "ventrik - serial")
  sleep 1
  xdotool windowfocus --sync "$window"
  eval "$steps"
  import -window "$window" "$docs/$file.png"
  kill "$gui_pid" 2>/dev/null || true
  wait "$gui_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  echo "docs/$file.png"
}

# The connect button, where the layout puts it (its Stop has no access key of its own).
click_connect() { xdotool mousemove --window "$window" 200 171 click 1; }

# The board on the station's port goes; another, a simulated target with the options
# given, takes its place.
next_board() {
  rm -f "$work/ports/com99"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sleep 2.5
  # shellcheck disable=SC2068
  "$sim" --link "$work/ports/com99" --pace $@ >> "$work/sim.log" 2>&1 &
  sim_pid=$!
}

# A picture at a quarter of its size: what can be read of it from two metres.
quarter() { convert "$docs/$1.png" -resize 25% "$docs/$1-quarter.png"; echo "docs/$1-quarter.png"; }
station='flagThenStart = 1\r\nflagRepeatForNextBoard = 1\r\n'

shoot screenshot "" 'xdotool key alt+c; sleep 1.5; xdotool key alt+g; sleep 3'
shoot screenshot-connecting "--silent" 'xdotool key alt+c; sleep 2.3'
shoot screenshot-timeout "--silent" 'xdotool key alt+c; sleep 17'
shoot screenshot-stopped "--line-delay 150" 'xdotool key alt+c; sleep 1.5; xdotool key alt+g; sleep 2.6; click_connect; sleep 1'
shoot screenshot-port-error "--line-delay 100 --close-on-line 9" 'xdotool key alt+c; sleep 1.5; xdotool key alt+g; sleep 3.5'
shoot screenshot-station-pass "" 'xdotool key alt+d; sleep 5; next_board; sleep 5' "$station"
shoot screenshot-station-fail "" 'xdotool key alt+d; sleep 5; next_board --silent-from-line 6; sleep 5' "$station"
quarter screenshot-station-pass
quarter screenshot-station-fail
