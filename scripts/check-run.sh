#!/usr/bin/env bash
# Proves the README's run command on this machine: scripts/run.sh brings the window up
# under a virtual X server with its simulated port, and a normal exit (the termination
# signal a session manager sends) writes the settings file. Bounded: the window must be
# mapped within the time limit (which includes the build) and gone 30 s after the signal.
# With --installed it checks the installed program instead (the package's, on PATH),
# building and installing nothing (Xvfb and xwininfo must be there): started as its user
# starts it, with no VENTRIK_HOME, it must write its settings into ~/.config/ventrik
# (of a home made for the check).
#   scripts/check-run.sh [--installed] [time limit in seconds, default 1200]
set -euo pipefail
cd "$(dirname "$0")/.."
installed=""
if [ "${1:-}" = "--installed" ]; then
  installed=1
  shift
fi
limit="${1:-1200}"

[ -n "$installed" ] || bash scripts/install-deps.sh x11-utils
home="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export DISPLAY="$display"
unset QT_QPA_PLATFORM
if [ -n "$installed" ]; then
  settings="$home/.config/ventrik/ventrik_gui.ini"
  HOME="$home" XDG_CONFIG_HOME="" VENTRIK_HOME="" ventrik_gui --simulator >"$home/run.log" 2>&1 &
else
  settings="$home/ventrik_gui.ini"
  VENTRIK_HOME="$home" bash scripts/run.sh >"$home/run.log" 2>&1 &
fi
window=$!

mapped=""
deadline=$((SECONDS + limit))
while [ $SECONDS -lt $deadline ] && kill -0 "$window" 2>/dev/null; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"ventrik - serial bootloader programmer"'; then
    mapped=1
    break
  fi
  sleep 1
done
if [ -z "$mapped" ]; then
  echo "check-run: the window did not come up within ${limit} s" >&2
  tail -40 "$home/run.log" >&2
  kill "$window" 2>/dev/null || true
  exit 1
fi
echo "check-run: the window is up"
sleep 2
kill -TERM "$window"
for _ in $(seq 30); do kill -0 "$window" 2>/dev/null || break; sleep 1; done
if kill -0 "$window" 2>/dev/null; then
  echo "check-run: the window did not close within 30 s of SIGTERM" >&2
  kill -KILL "$window"
  exit 1
fi
status=0
wait "$window" || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-run: the window exited with status $status" >&2
  tail -20 "$home/run.log" >&2
  exit 1
fi
if ! grep -q '^selectedComPort' "$settings" 2>/dev/null; then
  echo "check-run: no settings file $settings written at exit" >&2
  exit 1
fi
echo "check-run: closed cleanly and wrote $(wc -l <"$settings") lines of settings to $settings"
