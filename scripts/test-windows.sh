#!/usr/bin/env bash
# Proves the Windows programs under Wine (Debian's wine64, no display): cross-builds them
# and packs the zip (scripts/build-windows.sh), builds the Linux simulator, boots one fresh
# Wine prefix, runs the cross-built unit tests in it, the Win32 serial tests against
# ventrik-sim on a pseudo-terminal linked as the prefix's COM5, and then ventrik.exe from
# the zip end to end against simulators on COM ports: flash and EEPROM byte for byte from
# a folder named in non-ASCII letters, the three spellings of a port, the built-in
# simulator, a silent port, a missing port, the port list, a three-port run with its
# report, firmware files in every format, a network port through a real ser2net, and
# Ctrl+C alone and in a three-port run. Last, how long the record pause lasts
# there (a figure, not a test).
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh wine64 python3
bash scripts/build-windows.sh

# The simulator runs on the Linux side of the COM ports.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || {
  cat build.configure.log
  exit 1
}
cmake --build build -j "$(nproc)" --target ventrik-sim

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
tests=build-windows/tests
sim_program=build/sim/ventrik-sim
work="$(mktemp -d)"
# Wine turns the command line's bytes into UTF-16 by the locale: UTF-8, whatever the
# caller's environment says.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8
drive_c="$WINEPREFIX/drive_c"
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# sim N [ventrik-sim options...]: a simulator on a new pseudo-terminal, reached by
# Windows programs as COMn and listed under SERIALCOMM. Its log and dumps are
# $work/simN.log, .flash, .eeprom.
sim() {
  local n=$1
  shift
  "$sim_program" --link "$work/sim$n" --pace --dump-flash "$work/sim$n.flash" --dump-eeprom "$work/sim$n.eeprom" "$@" \
    > "$work/sim$n.log" 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 100); do [ -L "$work/sim$n" ] && break; sleep 0.05; done
  ln -sfn "$(readlink -f "$work/sim$n")" "$WINEPREFIX/dosdevices/com$n"
  # A link made after the prefix was booted reaches the port list only through the registry.
  "$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Serial$((n - 1))" /t REG_SZ /d "COM$n" /f > /dev/null
}

# ventrik NAME ARGS...: runs ventrik.exe from the zip; standard output to $work/NAME.out,
# standard error to $work/NAME.err, the exit status to $status.
status=0
ventrik() {
  local name=$1
  shift
  status=0
  "$wine" "$drive_c/Tools/ventrik/ventrik.exe" "$@" > "$work/$name.out" 2> "$work/$name.err" || status=$?
}

expect_status() {
  local name=$1 wanted=$2
  if [ "$status" -ne "$wanted" ]; then
    fail "$name ended with $status, not $wanted"
    sed 's/^/  | /' "$work/$name.out" "$work/$name.err" >&2
  fi
}

expect_line() {
  local name=$1 line=$2
  grep -qxF -- "$line" "$work/$name.out" || fail "$name: no line \"$line\" in its output"
}

# The bytes a hex file puts into memory from address 0, padded to whole 16-byte lines
# with 0xFF, as the bootloader receives them.
image_of() { srec_cat "$1" -Intel -fill 0xFF -within "$1" -Intel -range-padding 16 -o "$2" -Binary; }

# Waits until every one of COM`ports` shows its connect attempt in the output `name`.
wait_for_attempts() {
  local name=$1
  shift
  for _ in $(seq 400); do
    local all=1
    for n in "$@"; do grep -q "Trying to connect to bootloader at COM$n " "$work/$name.out" || all=0; done
    [ "$all" -eq 1 ] && return 0
    sleep 0.05
  done
  fail "$name: the connect attempts did not begin"
  return 1
}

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

echo "== cross-built unit tests under Wine"
for test in platform/platform_tests platform/platform_system_tests image/image_tests settings/settings_tests \
  link/link_tests cli/cli_record_tests; do
  "$wine" "$tests/$test.exe" --gtest_brief=1 || fail "$test"
done

echo "== Win32 serial against the simulator on COM5"
sim 5 --rearm
VENTRIK_TEST_COM=5 VENTRIK_TEST_MISSING_COM=9 "$wine" "$tests/platform/serial_win32_tests.exe" --gtest_brief=1 ||
  fail "serial_win32_tests"

echo "== ventrik.exe from the zip"
mkdir -p "$drive_c/Tools"
(cd "$drive_c/Tools" && cmake -E tar xf "$OLDPWD/dist/ventrik-windows-x86_64.zip")
firmware="$drive_c/Firmware/Förderband-Ω"
mkdir -p "$firmware" "$drive_c/reports"
cp examples/blink-flash.hex examples/settings-eeprom.hex "$firmware/"
image_of examples/blink-flash.hex "$work/flash.bin"
image_of examples/settings-eeprom.hex "$work/eeprom.bin"
flash='C:\Firmware\Förderband-Ω\blink-flash.hex'
eeprom='C:\Firmware\Förderband-Ω\settings-eeprom.hex'

ventrik list --list-ports
expect_status list 0
grep -qE '^COM5 +COM5( |$)' "$work/list.out" || fail "--list-ports does not show COM5: $(cat "$work/list.out")"

# Flash and EEPROM from a folder named in non-ASCII letters, then the start.
ventrik program --port COM5 --baud 115200 --flash "$flash" --eeprom "$eeprom" --start
expect_status program 0
expect_line program "Loading hex file $flash..."
expect_line program "Status: Done! (green)"
expect_line program "Starting application..."
cmp -s "$work/flash.bin" "$work/sim5.flash" || fail "the simulator's flash differs from the image"
cmp -s "$work/eeprom.bin" "$work/sim5.eeprom" || fail "the simulator's EEPROM differs from the image"
grep -q "start command received" "$work/sim5.log" || fail "the simulator was not started"

# 5, \\.\COM5 and com5 are the same port, with the same log (the start command puts the
# simulator back to waiting for the next session).
spellings=(5 '\\.\COM5' com5)
for i in 0 1 2; do
  ventrik "spelling$i" --port "${spellings[$i]}" --baud 115200 --start
  expect_status "spelling$i" 0
  cmp -s "$work/spelling0.out" "$work/spelling$i.out" || fail "--port ${spellings[$i]} does not log as --port 5"
done
expect_line spelling0 "Port COM5 is COM5."

# The simulated bootloader inside the program: no COM port, no pseudo-terminal.
ventrik simulator --simulator --flash "$flash" --start
expect_status simulator 0
expect_line simulator "Status: Done! (green)"

ventrik missing --port 9
expect_status missing 2
expect_line missing "Cannot open COM9: no such device."

sim 6 --silent
started=$(date +%s)
ventrik silent --port 6
expect_status silent 3
expect_line silent "No bootloader found."
[ $(($(date +%s) - started)) -ge 14 ] || fail "the silent port did not wait for the 15 s time-out"

# Three ports at once, each in a process of its own; COM10 needs the \\.\ form.
for n in 7 8 10; do sim "$n"; done
ventrik three --port 7 --port 8 --port 10 --baud 57600 --flash "$flash" --start --report 'C:\reports\three.json'
expect_status three 0
for n in 7 8 10; do cmp -s "$work/flash.bin" "$work/sim$n.flash" || fail "COM$n's flash differs from the image"; done
python3 - "$drive_c/reports/three.json" "$work/flash.bin" "$flash" << 'EOF' || fail "the three-port report"
import hashlib, json, sys
def no_constants(name):
    raise ValueError("not JSON: " + name)
report = json.load(open(sys.argv[1], encoding="utf-8"), parse_constant=no_constants)
sha = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
assert report["tool"] == "ventrik" and report["exitStatus"] == 0, report
assert [p["port"] for p in report["ports"]] == [7, 8, 10], report["ports"]
for port in report["ports"]:
    assert port["outcome"] == "Started" and port["exitStatus"] == 0, port
    assert port["device"] == "COM%d" % port["port"], port["device"]
    (image,) = port["files"]
    assert image["path"] == sys.argv[3] and image["sha256"] == sha, image
    assert image["recordLinesSent"] == image["recordLines"] == port["recordLinesSent"], image
    assert port["log"][0]["text"] == "Port COM%d is COM%d." % (port["port"], port["port"]), port["log"][0]
EOF

echo "== firmware files of every format"
# The fixtures the Linux tests use, made by srec_cat and objcopy; the simulator's memory
# must hold what those tools made of each file.
cmake --build build -j "$(nproc)" --target image_fixtures > /dev/null
formats="$drive_c/Firmware/formats"
mkdir -p "$formats"
cp build/tests/image/fixtures/{blink.s28,blink.bin,avr.elf,avr.bin} "$formats/"
# holds_at SIM_DUMP REFERENCE ADDRESS: the dump holds the reference's bytes from ADDRESS on.
holds_at() {
  python3 - "$@" << 'EOF'
import sys
dump = open(sys.argv[1], "rb").read()
reference = open(sys.argv[2], "rb").read()
address = int(sys.argv[3], 0)
sys.exit(0 if reference and dump[address:address + len(reference)] == reference else 1)
EOF
}
sim 22
ventrik format-srec --port 22 --baud 115200 --flash 'C:\Firmware\formats\blink.s28'
expect_status format-srec 0
holds_at "$work/sim22.flash" "$formats/blink.bin" 0 || fail "S-record: the simulator's flash differs from srec_cat's image"
sim 23
ventrik format-elf --port 23 --baud 115200 --flash 'C:\Firmware\formats\avr.elf'
expect_status format-elf 0
holds_at "$work/sim23.flash" "$formats/avr.bin" 0 || fail "ELF: the simulator's flash differs from objcopy's image"
sim 24
ventrik format-bin --port 24 --baud 115200 --format bin --offset 0x1000 --flash 'C:\Firmware\formats\blink.bin'
expect_status format-bin 0
holds_at "$work/sim24.flash" "$formats/blink.bin" 0x1000 || fail "binary: the simulator's flash differs from the file"

echo "== a serial port on the network (RFC 2217 through ser2net)"
# The simulator's pseudo-terminal behind a real ser2net on a free port of the loopback
# address; ventrik.exe reaches it through Winsock, by its address and by a ports\comN file.
sim 21 --rearm
net_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/ser2net.yaml" << EOF
connection: &sim21
    accepter: telnet(rfc2217),tcp,127.0.0.1,$net_port
    connector: serialdev,$(readlink -f "$work/sim21"),19200n81,local
    options:
      kickolduser: true
      chardelay: false
EOF
ser2net -n -d -c "$work/ser2net.yaml" > "$work/ser2net.log" 2>&1 &
ser2net_pid=$!
sim_pids+=("$ser2net_pid")
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $net_port), 1)" 2> /dev/null && break
  sleep 0.05
done
ventrik network --port "rfc2217://127.0.0.1:$net_port" --baud 115200 --flash "$flash" --eeprom "$eeprom" --start
expect_status network 0
cmp -s "$work/flash.bin" "$work/sim21.flash" || fail "network: the simulator's flash differs from the image"
cmp -s "$work/eeprom.bin" "$work/sim21.eeprom" || fail "network: the simulator's EEPROM differs from the image"
# A file ports\com20 beside the program makes the network port COM20.
ports_folder="$drive_c/Tools/ventrik/ports"
mkdir -p "$ports_folder"
printf 'rfc2217://127.0.0.1:%s\r\n' "$net_port" > "$ports_folder/com20"
ventrik network-list --list-ports
grep -q "^COM20 .*rfc2217://127.0.0.1:$net_port  network port 127.0.0.1:$net_port" "$work/network-list.out" ||
  fail "the port list does not show ports\\com20 as the network port"
ventrik network-file --port 20 --flash "$flash" --start
expect_status network-file 0
expect_line network-file "Trying to open port COM20 with 19200 baud..."
# With the server gone the port cannot be opened, and the log says why.
kill "$ser2net_pid"
wait "$ser2net_pid" 2> /dev/null || true
ventrik network-gone --port 20 --flash "$flash"
expect_status network-gone 2
grep -q "connection refused" "$work/network-gone.out" || fail "network-gone: the cause is not in the log"
rm -rf "$ports_folder"

echo "== Ctrl+C"
# Wine hands a SIGINT to the program's console control handler as CTRL_C_EVENT, as it
# does for Ctrl+C typed into a Wine console; a real console's key press is not available
# without a display.
for n in 11 12 13; do sim "$n" --silent; done
status=0
"$wine" "$drive_c/Tools/ventrik/ventrik.exe" --port 11 > "$work/stop-one.out" 2> "$work/stop-one.err" &
program=$!
wait_for_attempts stop-one 11 && kill -INT "$program"
wait "$program" || status=$?
expect_status stop-one 130
expect_line stop-one "Status: Stopped (off)"

# In a multi-port run the parent passes the stop on to every port's process through the
# named event each of them watches.
status=0
"$wine" "$drive_c/Tools/ventrik/ventrik.exe" --port 11 --port 12 --port 13 --report 'C:\reports\stopped.json' \
  > "$work/stop-three.out" 2> "$work/stop-three.err" &
program=$!
wait_for_attempts stop-three 11 12 13 && kill -INT "$program"
wait "$program" || status=$?
expect_status stop-three 130
python3 - "$drive_c/reports/stopped.json" << 'EOF' || fail "the stopped run's report"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
assert report["exitStatus"] == 130, report["exitStatus"]
for port in report["ports"]:
    assert port["outcome"] == "Stopped" and port["exitStatus"] == 130, port
    assert port["log"][-1]["text"] == "Status: Stopped (off)", port["log"]
EOF

echo "== the record pause under Wine (a figure, not a test)"
"$wine" build-windows/bench/delay_bench.exe 500

if [ "$failures" -ne 0 ]; then
  echo "windows: $failures check(s) failed" >&2
  exit 1
fi
echo "windows: every check passed"
