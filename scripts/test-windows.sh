#!/usr/bin/env bash
# Proves the Windows programs under Wine (Debian's wine64, no display): cross-builds them
# (scripts/build-windows.sh), builds the Linux simulator, boots a fresh Wine prefix once,
# runs the cross-built tests in it, then the Win32 serial tests against ventrik-sim on a
# pseudo-terminal linked as the prefix's COM5, and reports how long the record pause
# lasts there (a figure, not a test).
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh wine64
bash scripts/build-windows.sh

# The simulator runs on the Linux side of the COM port.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || {
  cat build.configure.log
  exit 1
}
cmake --build build -j "$(nproc)" --target ventrik-sim

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
tests=build-windows/tests/platform
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  "$wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a fresh Wine prefix"
# One Wine server for the whole run, started first: every program starts faster, and the
# registry's volatile keys (SERIALCOMM among them) live as long as it does.
mkdir -p "$WINEPREFIX"
"$wineserver" -p > "$work/wineserver.log" 2>&1
started=$(date +%s%N)
"$wine" wineboot -i > "$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log"
  exit 1
}
echo "wineboot: $((($(date +%s%N) - started) / 1000000)) ms"

echo "== portable tests under Wine"
"$wine" "$tests/platform_tests.exe"
"$wine" "$tests/platform_system_tests.exe"

echo "== Win32 serial against the simulator on COM5"
build/sim/ventrik-sim --link "$work/simlink" > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/simlink" ] && break; sleep 0.05; done
ln -sfn "$(readlink -f "$work/simlink")" "$WINEPREFIX/dosdevices/com5"
# A link made after the prefix was booted reaches the port list only through the registry.
"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial4' /t REG_SZ /d COM5 /f > /dev/null
VENTRIK_TEST_COM=5 VENTRIK_TEST_MISSING_COM=9 "$wine" "$tests/serial_win32_tests.exe"

echo "== the record pause under Wine (a figure, not a test)"
"$wine" build-windows/bench/delay_bench.exe 500
