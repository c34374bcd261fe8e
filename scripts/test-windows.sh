#!/usr/bin/env bash
# Proves the Windows programs under Wine (Debian's wine64, no display): cross-builds them
# and packs the zip (scripts/build-windows.sh), builds the Linux simulator, boots one fresh
# Wine prefix, runs the cross-built unit tests in it, the Win32 serial tests against
# ventrik-sim on a pseudo-terminal linked as the prefix's COM5, and then ventrik.exe from
# the zip end to end against simulators on COM ports: flash and EEPROM byte for byte from
# a folder named in non-ASCII letters, the three spellings of a port, the built-in
# simulator, a silent port, a missing port, the port list, a three-port run with its
# report, firmware files in every format, a network port through a real ser2net (and
# Ctrl+C while that server hangs), and
# Ctrl+C alone and in a three-port run. Then ventrik_gui.exe from the zip on a virtual X
# server (Xvfb), worked by tests/wingui/wingui_drive.exe with the mouse and the keys as a
# user would: it starts from an empty folder and writes the Linux window's first-run
# settings file, lists the simulator's COM port, takes choices from the open lists and
# access keys, connects, programs flash (a path typed and taken by Alt+G at once), EEPROM
# and a binary file byte for byte and starts the application, keeps a record pause and a
# serial number typed in and gives the serial number to a board of Program board; a missing port, a port that
# is no serial device, a silent port and a stop during an upload end as on Linux, and
# Program board is refused during an upload. Every control can be reached and the log opens
# beside the window on a 1366x768 screen with a taskbar, and at 150 % and 200 % on a
# 1920x1080 one. Last, how long the record pause lasts there (a figure, not a test).
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh wine64 python3 xdotool imagemagick x11-utils
bash scripts/build-windows.sh

# The simulator runs on the Linux side of the COM ports.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || {
  cat build.configure.log
  exit 1
}
# The Linux window writes the first-run settings file the Windows window must match.
cmake --build build -j "$(nproc)" --target ventrik-sim ventrik_gui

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
# Every Windows program runs on a virtual X server of its own; the console ones never
# notice it.
display=":$((100 + $$ % 800))"
export DISPLAY="$display"
xvfb=0
# screen WIDTH HEIGHT DPI: a new virtual screen of that size with a taskbar at its foot (48
# pixels at 100 %, scaled) and Windows' scale set to DPI. A running Wine server ends first:
# Wine learns the screen's work area as it starts.
screen() {
  if [ "$xvfb" -ne 0 ]; then
    "$wineserver" -k 2> /dev/null || true
    "$wineserver" -w 2> /dev/null || true
    kill "$xvfb"
    wait "$xvfb" 2> /dev/null || true
  fi
  # -noreset keeps the work area on the screen's root while no program is connected.
  Xvfb "$display" -screen 0 "${1}x${2}x24" -nolisten tcp -noreset >> "$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do xprop -root > /dev/null 2>&1 && break; sleep 0.05; done
  xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $1, $(($2 - 48 * $3 / 96))"
  xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_WORKAREA
  "$wineserver" -p >> "$work/wineserver.log" 2>&1
  # (A prefix not yet booted has the default, 96.)
  if [ -f "$WINEPREFIX/system.reg" ]; then
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$3" /f > /dev/null
  fi
}
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k > /dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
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
# A screen that holds the whole window, for the manual's picture (docs/windows.md).
screen 1280 1024 96
started=$(date +%s%N)
"$wine" wineboot -i > "$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log"
  exit 1
}
echo "wineboot: $((($(date +%s%N) - started) / 1000000)) ms"

echo "== cross-built unit tests under Wine"
for test in platform/platform_tests platform/platform_system_tests image/image_tests settings/settings_tests \
  link/link_tests records/records_tests cli/cli_record_tests cli/cli_port_words_tests; do
  "$wine" "$tests/$test.exe" --gtest_brief=1 || fail "$test"
done

echo "== Win32 serial against the simulator on COM5"
sim 5 --rearm
VENTRIK_TEST_COM=5 VENTRIK_TEST_MISSING_COM=9 "$wine" "$tests/platform/serial_win32_tests.exe" --gtest_brief=1 ||
  fail "serial_win32_tests"

echo "== ventrik.exe from the zip"
mkdir -p "$drive_c/Tools"
(cd "$drive_c/Tools" && cmake -E tar xf "$OLDPWD/dist/ventrik-windows-x86_64.zip")
# The README in the zip points into the manual: every page and picture it or a page names
# must be in the zip, so that the links work where the user unpacked it.
for page in "$drive_c/Tools/ventrik/README.md" "$drive_c/Tools/ventrik/docs/"*.md; do
  for target in $(grep -o '](\([^)#:]*\)' "$page" | sed 's/^](//' | grep -v '^\.\./bench/'); do
    [ -e "$(dirname "$page")/$target" ] || fail "$(basename "$page") in the zip links $target, which is not there"
  done
done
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

# 5, \\.\COM5, com5, COM05 and COM5: are the same port, with the same log (the start
# command puts the simulator back to waiting for the next session).
spellings=(5 '\\.\COM5' com5 COM05 'COM5:')
for i in 0 1 2 3 4; do
  ventrik "spelling$i" --port "${spellings[$i]}" --baud 115200 --start
  expect_status "spelling$i" 0
  cmp -s "$work/spelling0.out" "$work/spelling$i.out" || fail "--port ${spellings[$i]} does not log as --port 5"
done
expect_line spelling0 "Port COM5 is COM5."

# The ways Windows users ask a program for its help print the help, as --help does.
ventrik help --help
expect_status help 0
for switch in '/?' '-?'; do
  ventrik help-switch "$switch"
  expect_status help-switch 0
  cmp -s "$work/help.out" "$work/help-switch.out" || fail "ventrik.exe $switch does not print the help"
done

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
# A hung server (ser2net stopped with SIGSTOP: the system still takes the connection and
# nothing negotiates): Ctrl+C ends the open through Winsock at once, as a stop.
kill -STOP "$ser2net_pid"
status=0
"$wine" "$drive_c/Tools/ventrik/ventrik.exe" --port "rfc2217://127.0.0.1:$net_port" \
  > "$work/network-stop.out" 2> "$work/network-stop.err" &
program=$!
for _ in $(seq 200); do
  grep -q "Trying to open port" "$work/network-stop.out" 2> /dev/null && break
  sleep 0.05
done
sleep 0.5
asked=$(date +%s%N)
kill -INT "$program"
wait "$program" || status=$?
took=$((($(date +%s%N) - asked) / 1000000))
kill -CONT "$ser2net_pid"
expect_status network-stop 130
expect_line network-stop "Status: Stopped (off)"
grep -q "No Port" "$work/network-stop.out" && fail "network-stop: a stopped attempt says No Port"
echo "network-stop: ${took} ms from Ctrl+C to the end (a figure; more than 1500 ms fails)"
[ "$took" -lt 1500 ] || fail "network-stop: the open waited for the hung server after Ctrl+C"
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

echo "== ventrik_gui.exe from the zip on a virtual X server"
# The identifiers of the controls worked here (ui/ventrik_gui_ids.h).
port_list=2 baud_list=3 flash_field=8 eeprom_field=11 connect=13 program_flash=14 program_eeprom=16 start=17 lamp=18
status_note=24 upload_time=25 flash_facts=26 reset_list=28 flash_format=29 flash_offset=30 ascii_toggle=20
program_board=33
gui_folder="$drive_c/Tools/ventrik"
# A driver call that fails says so, whatever its cause.
drive() {
  local status=0
  "$wine" "$tests/wingui/wingui_drive.exe" "$@" || status=$?
  [ "$status" -eq 0 ] || echo "wingui_drive $* ended with $status" >&2
  return "$status"
}
gui_pid=0
# gui NAME: starts the window from the zip; its output goes to $work/NAME.gui.
gui() {
  local started
  started=$(date +%s%N)
  "$wine" "$gui_folder/ventrik_gui.exe" > "$work/$1.gui" 2>&1 &
  gui_pid=$!
  drive wait-window main 30 || fail "$1: the window did not show"
  echo "$1: the window shown after $((($(date +%s%N) - started) / 1000000)) ms (a figure, not a test)"
}
# quit NAME: the close box, then the program must end by itself.
quit() {
  drive close main || fail "$1: no window to close"
  drive gone main 15 || fail "$1: the window stayed after its close box"
  wait "$gui_pid" || fail "$1: the window program ended with $?"
}
# lamp_says NAME TEXT SECONDS: the lamp's label becomes TEXT within SECONDS.
lamp_says() { drive wait-text main "$lamp" "$2" "$3" || fail "$1: the lamp does not say $2"; }

# A first run in an empty folder writes the same settings file as the Linux window's
# first run, byte for byte.
linux_home="$work/linux-window"
mkdir -p "$linux_home"
VENTRIK_HOME="$linux_home" QT_QPA_PLATFORM=offscreen build/app/ventrik_gui --screenshot "$linux_home/shot.png" \
  > "$work/linux-window.log" 2>&1 || fail "the Linux window did not end well"
[ ! -e "$gui_folder/ventrik_gui.ini" ] || fail "the zip holds a settings file"
gui first-run
grep -E '^(VmHWM|VmRSS)' "/proc/$gui_pid/status" | sed 's/^/ventrik_gui.exe under Wine: /' || true
# No port is chosen yet: the list shows its placeholder in grey on white, not a blue bar.
# The ASCII view's toggle, dimmed while no pre-string is sent, is grey, not the selection's
# blue.
colour() { drive colour main "$1" | tr -d '\r'; }
[ "$(colour "$port_list")" = white ] || fail "the port list with no port chosen is $(colour "$port_list"), not white"
[ "$(colour "$ascii_toggle")" = grey ] || fail "the dimmed ASCII toggle is $(colour "$ascii_toggle"), not grey"
# The help, opened with its access key, explains the formats, the board runs and how a path
# is written into the settings file by hand.
drive keys main alt+l
drive wait-window "ventrik Help" 5 || fail "Alt+L does not show the help"
drive text "ventrik Help" 2 > "$work/help.txt"
for words in '"Binary"' '"at"' '"Program board"' '"then start"' '"Repeat for the next board"' \
  'pathToFlashHexfile = "C:\\Tools\\app.hex"'; do
  grep -qF -- "$words" "$work/help.txt" || fail "the help does not speak of $words"
done
quit first-run
cmp "$linux_home/ventrik_gui.ini" "$gui_folder/ventrik_gui.ini" ||
  fail "the first-run settings file differs from the Linux window's"

# Connect, both memories byte for byte, the start.
sim 14 --rearm
gui program
drive items main "$port_list" > "$work/gui-ports.txt"
grep -q '^COM14 ' "$work/gui-ports.txt" || fail "the port list does not show COM14: $(cat "$work/gui-ports.txt")"
# Lists are chosen from as a user does: the list opened with a click, then a click on the
# item, or Down and Enter.
drive choose main "$port_list" "COM14 " mouse || fail "COM14 cannot be chosen with a click in the open list"
drive wait-text main "$port_list" "COM14 " 2 || fail "a click in the open port list does not choose COM14"
drive choose main "$baud_list" 115200 keys || fail "115200 baud cannot be chosen with Down and Enter in the open list"
drive wait-text main "$baud_list" 115200 2 || fail "Enter in the open rate list does not choose 115200"
# The port list's hint speaks of Windows' ports.
drive hint main "$port_list" > "$work/port-hint.txt" || fail "the port list shows no hint"
grep -q "Device Manager" "$work/port-hint.txt" && ! grep -q "ports/comN" "$work/port-hint.txt" ||
  fail "the port list's hint does not speak of Windows' ports: $(cat "$work/port-hint.txt")"
# A label's access key takes the focus to its control, as in a dialogue box.
for key_control in "v $reset_list" "p $port_list" "f $flash_field" "b $baud_list" "i $eeprom_field"; do
  set -- $key_control
  drive keys main "alt+$1"
  drive wait-focus main "$2" 5 || fail "Alt+${1^^} does not take the focus to control $2"
done
# Another file in the flash field first.
drive set-text main "$flash_field" "$eeprom"
drive set-text main "$eeprom_field" "$eeprom"
drive wait-text main "$flash_facts" "3 record lines" 10 || fail "the flash file's facts are not shown"
drive click main "$connect"
lamp_says program "Connected!" 15
# The flash file's path typed and Alt+G pressed at once, the field neither left nor
# confirmed with Enter: the board gets the file the field shows.
drive type main "$flash_field" "$flash" alt+g
for _ in $(seq 200); do cmp -s "$work/flash.bin" "$work/sim14.flash" && break; sleep 0.1; done
cmp -s "$work/flash.bin" "$work/sim14.flash" || fail "the window's flash differs from the image"
lamp_says program "Done!" 10
drive wait-text main "$upload_time" "done in" 10 || fail "the upload's time is not shown"
drive click main "$program_eeprom"
for _ in $(seq 200); do cmp -s "$work/eeprom.bin" "$work/sim14.eeprom" && break; sleep 0.1; done
cmp -s "$work/eeprom.bin" "$work/sim14.eeprom" || fail "the window's EEPROM differs from the image"
for _ in $(seq 100); do [ "$(drive enabled main "$start")" = 1 ] && break; sleep 0.1; done
# The picture for the manual's Windows page: the window after both uploads.
window=$(xdotool search --name '^ventrik - serial bootloader programmer$' | head -1) || true
import -window "$window" build-windows/screenshot-windows.png || fail "no screenshot of the window"
# A binary file read as Binary, chosen in the open format list, at an offset typed in.
drive type main "$flash_field" 'C:\Firmware\formats\blink.bin' enter
drive choose main "$flash_format" Binary mouse || fail "Binary cannot be chosen with a click in the open format list"
drive type main "$flash_offset" 0x100 enter
drive wait-text main "$flash_facts" "binary at 0x100" 10 || fail "the binary file's facts do not show its offset"
drive click main "$program_flash"
for _ in $(seq 200); do holds_at "$work/sim14.flash" "$formats/blink.bin" 0x100 && break; sleep 0.1; done
holds_at "$work/sim14.flash" "$formats/blink.bin" 0x100 || fail "the window's binary file is not in flash at 0x100"
lamp_says program "Done!" 10
drive click main "$start" || fail "Start Application cannot be pressed"
for _ in $(seq 100); do grep -q "start command received" "$work/sim14.log" && break; sleep 0.1; done
grep -q "start command received" "$work/sim14.log" || fail "the window did not start the application"
drive wait-text main "$connect" "Connect to Bootloader" 5 || fail "the session did not end with the start"
drive choose main "$port_list" "COM14 " keys
# The record pause and each board's own value, typed: Program board puts the value into the
# EEPROM image of a board that passed and counts it beside the settings file.
record_pause=39 unique_serial=40 unique_at=42 unique_size=43 unique_format=44 unique_note=45 board_counts=36
drive type main "$record_pause" 0 enter
drive type main "$unique_at" eeprom:0x100 enter
drive type main "$unique_size" 6 enter
drive type main "$unique_format" dec enter
drive type main "$unique_serial" 1000 enter
drive wait-text main "$unique_note" "Serial number 001000 at EEPROM 0x0100" 5 || fail "the unique data's note is not shown"
drive click main "$program_board"
drive wait-text main "$board_counts" "PASS" 20 || fail "Program board with a serial number did not pass"
grep -q '"next": 1' "$gui_folder/ventrik_gui.counter" || fail "the counter beside the settings does not count the board"
quit program
# The settings file has CR LF line ends, on Linux as on Windows.
tr -d '\r' < "$gui_folder/ventrik_gui.ini" > "$work/program.ini"
grep -qx 'selectedComPort = 14' "$work/program.ini" || fail "the settings do not keep COM14"
grep -qx 'selectedBaudrate = 115200' "$work/program.ini" || fail "the settings do not keep 115200 baud"
grep -qx 'recordPauseMs = 0' "$work/program.ini" || fail "the settings do not keep the record pause"
grep -qx 'uniqueSerial = "1000"' "$work/program.ini" || fail "the settings do not keep the serial number"

# A port listed, then gone before the click: "No Port", the cause beside the lamp, no box.
# Then a port that is no serial device: a message box with the error icon names the cause.
sim 15
ln -sfn /dev/null "$WINEPREFIX/dosdevices/com18"
"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial17' /t REG_SZ /d COM18 /f > /dev/null
gui missing
drive choose main "$port_list" "COM15 " mouse || fail "COM15 is not listed"
rm "$WINEPREFIX/dosdevices/com15"
drive click main "$connect"
lamp_says missing "No Port" 10
drive wait-text main "$status_note" "plug in its adapter, or pick another port." 5 || fail "missing: no cause shown"
drive wait-text main "$connect" "Connect to Bootloader" 2 || fail "missing: the connect button is not back"
drive choose main "$port_list" "COM18 " keys
drive click main "$connect"
drive box main 10 enter > "$work/missing.box" || fail "missing: no message box for a port that is no serial device"
grep -q "not a serial port" "$work/missing.box" || fail "missing: the box does not say why: $(cat "$work/missing.box")"
grep -q "^icon: red" "$work/missing.box" || fail "missing: the box has no error icon: $(cat "$work/missing.box")"
lamp_says missing "No Port" 5
quit missing

# A silent port: "Timeout" after the connect time-out, and "No bootloader found." beside it.
sim 16 --silent
gui silent
drive choose main "$port_list" "COM16 " keys
drive click main "$connect"
lamp_says silent "Timeout" 40
drive wait-text main "$status_note" "No bootloader found." 5 || fail "silent: no cause shown"
quit silent

# Program board clicked with the mouse during an upload is refused, never queued: the
# upload ends, the start follows, and the simulator got one programming command. Then a
# stop during an upload: the button reads "Stop", the run ends after the line in flight,
# the lamp says "Stopped", and the half-programmed target is not started at exit.
sim 17 --line-delay 200 --rearm
gui stop
drive choose main "$port_list" "COM17 " mouse
drive choose main "$baud_list" 115200 mouse
drive set-text main "$flash_field" "$flash"
drive click main "$connect"
lamp_says stop "Connected!" 15
drive click main "$program_flash"
lamp_says stop "Uploading" 10
[ "$(drive enabled main "$program_board" | tr -d '\r')" = 0 ] || fail "stop: Program board is usable during an upload"
drive press main "$program_board"
lamp_says stop "Done!" 20
for _ in $(seq 100); do [ "$(drive enabled main "$start" | tr -d '\r')" = 1 ] && break; sleep 0.1; done
drive click main "$start" || fail "stop: Start Application cannot be pressed after the upload"
for _ in $(seq 100); do grep -q "start command received" "$work/sim17.log" && break; sleep 0.1; done
[ "$(grep -c '^programming ' "$work/sim17.log")" -eq 1 ] ||
  fail "stop: Program board pressed during an upload programmed the board again: $(grep '^programming ' "$work/sim17.log")"
drive wait-text main "$connect" "Connect to Bootloader" 5 || fail "stop: the session did not end with the start"
drive click main "$connect"
lamp_says stop "Connected!" 15
drive click main "$program_flash"
lamp_says stop "Uploading" 10
drive wait-text main "$connect" "Stop" 5 || fail "stop: the connect button does not read Stop"
sleep 1
drive click main "$connect"
lamp_says stop "Stopped" 5
drive wait-text main "$upload_time" "stopped after" 5 || fail "stop: how far it got is not shown"
drive wait-text main "$connect" "Connect to Bootloader" 5 || fail "stop: the connect button is not back"
quit stop
lines=$(grep -c '^record line' "$work/sim17.log" || true)
[ "$lines" -lt 40 ] || fail "stop: all $lines record lines went up"
[ "$(grep -c "start command received" "$work/sim17.log")" -eq 1 ] || fail "stop: the half-programmed target was started"

echo "== ventrik_gui.exe on small and scaled screens"
# On a small laptop's screen, and on a large one at 150 % and 200 %: every control can be
# reached by Tab and the wheel, and the log opens beside the window, both within the screen.
for config in "1366 768 96" "1920 1080 144" "1920 1080 192"; do
  set -- $config
  name="fit-$1x$2-$(($3 * 100 / 96))%"
  screen "$@"
  gui "$name"
  drive reach main || fail "$name: a control of the window cannot be reached"
  drive keys main alt+u
  drive wait-window "Communication Log" 5 || fail "$name: Alt+U does not show the log"
  drive apart main "Communication Log" || fail "$name: the log is not beside the window within the screen"
  drive reach main || fail "$name: with the log open, a control of the window cannot be reached"
  drive reach "Communication Log" || fail "$name: a control of the log cannot be reached"
  sleep 0.5  # the last scroll painted, for the picture
  import -window root "build-windows/$name.png" || fail "$name: no screenshot"
  # Nothing more to see: the window ends with the Wine server (its settings are not saved).
  "$wineserver" -k
  wait "$gui_pid" 2> /dev/null || true
done

echo "== the record pause under Wine (a figure, not a test)"
"$wine" build-windows/bench/delay_bench.exe 500

if [ "$failures" -ne 0 ]; then
  echo "windows: $failures check(s) failed" >&2
  exit 1
fi
echo "windows: every check passed"
