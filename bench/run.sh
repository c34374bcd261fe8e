#!/usr/bin/env bash
# Runs every benchmark and rewrites docs/performance.md with the results, the machine and
# the command. Installs what is missing, builds Release in build-bench/.
#
#   bench/run.sh            full run (about 25 minutes: 128 KiB at 19200 baud alone takes 4-5)
#   bench/run.sh --quick    small images, short idle; writes build-bench/performance-quick.md
#   bench/run.sh --output FILE
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
quick=0
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --output) output="$2"; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
  shift
done
command_line="bench/run.sh"
[ "$quick" = 1 ] && command_line="bench/run.sh --quick"
if [ -z "$output" ]; then
  if [ "$quick" = 1 ]; then output="$build/performance-quick.md"; else output="$root/docs/performance.md"; fi
fi

if [ "$quick" = 1 ]; then
  upload_cases=(--case 4:115200 --case 4:19200 --pause-case 4:115200)
  network_case=(--case 4:115200 --runs 3)
  hex_runs=3
  window_runs=3
  idle_seconds=10
  ports_case=(--kib 4 --runs 3)
  station_case=(--ports 4 --seconds 20 --idle-seconds 10)
  web_case=(--kib 4 --runs 1 --loads 3)
  records_boards=100
  targets_case=(--ports 16 --seconds 15)
else
  upload_cases=(--case 32:115200 --case 32:19200 --case 128:115200 --case 128:19200 --pause-case 32:115200)
  network_case=(--case 32:115200 --case 32:19200 --runs 3)
  hex_runs=7
  window_runs=7
  idle_seconds=60
  ports_case=(--kib 16 --runs 5)
  station_case=(--ports 16 --seconds 60 --idle-seconds 30)
  web_case=(--kib 32 --runs 3 --loads 5)
  records_boards=1000
  targets_case=(--ports 16 --seconds 60)
fi

"$root/scripts/install-deps.sh"
"$root/bench/install-bench-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENTRIK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target upload_bench network_upload_bench hex_bench connect_cpu_bench multi_port_bench station_bench records_bench hello_window window_probe ventrik_gui ventrik

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "?")
work="$(mktemp -d /tmp/ventrik-bench-run-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export VENTRIK_HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$VENTRIK_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

gui="$build/app/ventrik_gui"
hello="$build/bench/hello_window"
probe="$build/bench/window_probe"

# ---- firmware file loading
echo "== firmware file loading" >&2
"$build/bench/hex_bench" --runs "$hex_runs" --srec-cat "$(command -v srec_cat)" \
  --objcopy "$(command -v objcopy)" --ld "$(command -v ld)" > "$work/hex.md"
cat "$work/hex.md" >&2

# ---- start-up and idle, both programs on one virtual X server
echo "== window start-up and idle" >&2
cat > "$work/windows.sh" <<EOF
set -e
# One run of each first, unmeasured, so that neither pays for a cold file cache.
"$probe" --settle 0.2 -- "$gui" >/dev/null
"$probe" --settle 0.2 -- "$hello" >/dev/null
for i in \$(seq $window_runs); do
  echo "ventrik_gui \$("$probe" --settle 1 -- "$gui")"
  echo "hello_window \$("$probe" --settle 1 -- "$hello")"
done
echo "idle ventrik_gui \$("$probe" --settle 2 --idle $idle_seconds -- "$gui")"
echo "idle hello_window \$("$probe" --settle 2 --idle $idle_seconds -- "$hello")"
EOF
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/windows.sh" > "$work/windows.txt" 2> "$work/windows.err" || {
  cat "$work/windows.err" >&2
  exit 1
}
cat "$work/windows.txt" >&2

field() {  # field NAME LINE -> value of NAME=... in LINE
  sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"
}
median_of() {  # median_of PROGRAM FIELD
  grep "^$1 " "$work/windows.txt" | sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" | sort -g |
    awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

gui_map=$(median_of ventrik_gui map_ms)
ref_map=$(median_of hello_window map_ms)
gui_hwm=$(median_of ventrik_gui vmhwm_kib)
ref_hwm=$(median_of hello_window vmhwm_kib)
idle_gui_line=$(grep '^idle ventrik_gui ' "$work/windows.txt")
idle_ref_line=$(grep '^idle hello_window ' "$work/windows.txt")
gui_idle_cpu=$(field idle_cpu_ms "$idle_gui_line")
ref_idle_cpu=$(field idle_cpu_ms "$idle_ref_line")
gui_idle_run=$(field idle_run_ms "$idle_gui_line")
ref_idle_run=$(field idle_run_ms "$idle_ref_line")

# ---- a silent connect attempt
echo "== silent connect attempt" >&2
"$build/bench/connect_cpu_bench" "$build/app/ventrik" > "$work/connect.txt"
cat "$work/connect.txt" >&2

# ---- upload (the long one)
echo "== upload" >&2
"$build/bench/upload_bench" "${upload_cases[@]}" > "$work/upload.md"
cat "$work/upload.md" >&2

# ---- through ser2net on loopback
echo "== network port" >&2
"$build/bench/network_upload_bench" "${network_case[@]}" > "$work/network.md"
cat "$work/network.md" >&2

# ---- one port against three at once
echo "== many ports" >&2
"$build/bench/multi_port_bench" "$build/app/ventrik" "${ports_case[@]}" > "$work/ports.md"
cat "$work/ports.md" >&2

# ---- a station: boards arriving and leaving, and the CPU while it waits
echo "== station" >&2
"$build/bench/station_bench" "$build/app/ventrik" "${station_case[@]}" > "$work/station.md"
cat "$work/station.md" >&2

# ---- the page in the browser, through the same bridge as the command line
echo "== the page in the browser" >&2
"$root/scripts/install-deps.sh" emscripten chromium nodejs python3
"$root/scripts/build-web.sh" --no-install >&2
cmake --build "$build" -j2 --target ventrik-sim >&2
python3 "$root/bench/web_bench.py" --page "$root/dist/web" --sim "$build/sim/ventrik-sim" \
  --ventrik "$build/app/ventrik" "${web_case[@]}" > "$work/web.md"
cat "$work/web.md" >&2
# ---- one board's records in each kind of target, on the disk of the build folder
echo "== records" >&2
"$build/bench/records_bench" --boards "$records_boards" --folder "$build/records-bench" > "$work/records.md"
rm -rf "$build/records-bench"
cat "$work/records.md" >&2
echo "== a station's records in each kind of target" >&2
"$build/bench/station_bench" "$build/app/ventrik" "${targets_case[@]}" --targets 1 > "$work/targets.md"
cat "$work/targets.md" >&2

# ---- the report
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
cpu_model=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
cores=$(nproc)
kernel=$(uname -sr)
memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
debian=$(cat /etc/debian_version 2>/dev/null || echo "?")
compiler=$(c++ --version | head -n1)
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo "?")
srec=$(dpkg-query -W -f='${Version}' srecord 2>/dev/null || echo "?")
when=$(date -u '+%Y-%m-%d %H:%M UTC')
tty_count=$(ls /sys/class/tty 2>/dev/null | wc -l)

mkdir -p "$(dirname "$output")"
{
  cat <<EOF
# Performance

Produced by \`$command_line\` on $when (commit $commit). Every figure below comes from
that one run; run the command again to refresh this file.

Machine: $cpu_model, $cores cores, $memory, $kernel, Debian $debian; $compiler;
Qt $qt; srecord $srec. Release build in \`build-bench/\`. Load average (1, 5, 15 min)
$load_before at the start, $load_after at the end.

## Upload

The real upload stage (\`uploadImage\`, \`uploadHexLine\`, on the worker thread, with the
headless panels) sends a generated image to the simulated bootloader on a pseudo-terminal,
after the real connect task and programming handshake. The simulator behaves like a real
line: a byte it receives counts as arrived 10 bits after the one before it, and a byte
it sends reaches the tool 10 bits after the line is free, at the rate the tool set.

The floor is what such a line allows: for every record line the 8 ms pause, the line and
its XON reply at 10 bits per byte (44 + 1 bytes for a data line). The overhead is the
wall time above the floor. The bare client is the reference measured in the same run: a
minimal program that only sleeps 8 ms, writes the line and reads up to XON, against a
fresh simulator, so its overhead is what this machine and the simulator cost on their
own (thread wake-ups, sleep overshoot). "Memory check" compares what the simulator
received with the image.

$(cat "$work/upload.md")

## Network port

The upload of the section above through a serial port on the network
(\`bench/network_upload_bench\`): \`ser2net\` (RFC 2217 on a free port of 127.0.0.1) in
front of the same paced simulator, reached as COM7 by a \`ports/com7\` file, next to the
same upload direct on the pseudo-terminal, the kinds alternating. "ser2net" runs with its
default options; the last row turns off its character delay
(\`chardelay: false\`), with which it holds each reply for at least 1 ms hoping for more.
Open is \`OpenComConfig\` alone (connection, negotiation, line settings confirmed);
close is \`CloseCom\`, which waits for the server's answer and the last bytes' time on
the line plus 50 ms.

$(cat "$work/network.md")

## Silent connect attempt

\`ventrik --port 7\` against a simulated target that never answers, on a pseudo-terminal
(like a USB CDC device, it does not pace writes at the baud rate), for the whole 15 s
connect time-out (\`bench/connect_cpu_bench\`): the CPU time the command line used and
the autobaud bytes it sent, against what the line itself carries at that rate.

$(sed 's/^/    /' "$work/connect.txt")

## Many ports at once

\`ventrik --port A --port B --port C --flash FILE --start\` against the same run on one
port (\`bench/multi_port_bench\`): each port on its own simulated bootloader, paced like
a real line in both directions, a generated image. The program starts one process per
port, so three ports should take about as long as one. The CPU time adds up the program
and every port's process (\`wait4\`). Each run is checked: exit status 0 and every
board's flash equal to the image.

$(cat "$work/ports.md")

## Station

\`ventrik --station --port A-B --flash FILE --start --records FILE\` (\`bench/station_bench\`):
every port a station, boards arriving (a simulated bootloader, paced like a real line in
both directions, linked as the port) as soon as the last one on the port has left, and
leaving (the simulator and its link gone) once started, with the dialogue's real pauses.
The boards per hour stand beside what the line allows a board: its bytes alone at 10 bits
each, and with the dialogue's pauses (1 s before the programming command, 1 s before the
start command, 8 ms before each record line). Every record is checked: outcome Started and
the SHA-256 of the image. Then the CPU time of the whole station (every board's process
included) while it waits, as the difference between a long and a short run: for boards
whose ports are absent, on fixed adapters whose boards are silent, and for started boards
left in place that answer when asked.

$(cat "$work/station.md")

## The page in the browser

The page (\`dist/web/\`, its engine as WebAssembly) in headless Chromium against the
command line \`ventrik\`, both through the tests' bridge to the same simulated bootloader,
paced like a real line in both directions (\`bench/web_bench.py\`): the page through
its stand-in serial port and a WebSocket on loopback, the command line through a
pseudo-terminal of the bridge. The upload is the time from the log line "Uploading hex
file to bootloader:" to "Upload successful!" on each side.

$(cat "$work/web.md")
## Records

One board's records as a station writes them (\`bench/records_bench\`), every target on the
build folder's disk: a line of JSON appended and put on the disk (\`fsync\`), against the
board's two transactions in SQLite (WAL, \`synchronous = FULL\`) and in a local PostgreSQL
15 server (a throw-away cluster with \`fsync\` on, over its Unix socket): the start, with
its place in the counter reserved, and the end, with one file, ten log lines and the place
marked used. A file of JSON lines has no start to write and no counter.

$(cat "$work/records.md")

A 16-port station at full speed with its records in each kind of target, one after the
other in one run (\`station_bench --targets 1\`): boards arriving as soon as the last one
left, each database's boards per hour against the file's (the summary of each target
counts the boards that passed).

$(cat "$work/targets.md")

## Firmware file loading

The largest image the upload can send, 1 MiB from address 0 (generated), in three files:
Intel HEX with 16-byte data records and a segment record every 64 KiB (written by the
bench); S-record, \`srec_cat\`'s conversion of that file (S2 records of 32 bytes, S5
count, S8 end); ELF, the image as one loadable segment, linked by \`ld\` from an object
that \`objcopy -I binary\` made. The reference is \`srec_cat FILE -Intel|-Motorola -o BIN
-Binary\`, and for ELF, which \`srec_cat\` does not read, \`objcopy -O binary\`, timed as
a whole process; the last row sets the ELF beside \`srec_cat\` reading the same image as
S-record. "Whole process" times this tool's loader the same way (\`hex_bench --to-bin\`:
start, load with \`loadHexFile\` telling the format by content, write the binary, exit);
"loadHexFile alone" times it inside one process. Every binary is compared byte for byte
with the image.

$(cat "$work/hex.md")

## Window start-up and memory

\`build-bench/app/ventrik_gui\` and the reference \`hello_window\` (a plain Qt Widgets
window with a label, a text box, a list and two buttons, \`bench/hello_window.cpp\`)
under Xvfb (\`xvfb-run\`), with a fresh settings folder. \`bench/window_probe\` starts
the program and watches from outside: start-up is the time until the X server maps the
program's first window (MapNotify for a window whose \`_NET_WM_PID\` is the program's);
peak memory is VmHWM from \`/proc/PID/status\` one second later. Median of
$window_runs runs each, after one unmeasured run of each.

| measurement | ventrik_gui | hello_window | ventrik_gui / hello_window |
|---|---|---|---|
| time until the window is shown (ms) | $gui_map | $ref_map | $(ratio "$gui_map" "$ref_map") |
| peak memory, VmHWM (KiB) | $gui_hwm | $ref_hwm | $(ratio "$gui_hwm" "$ref_hwm") |

## Idle window

CPU time used by the window left alone for $idle_seconds s (the port list refreshes every 2 s),
measured two seconds after it was shown: utime + stime from \`/proc/PID/stat\` (whole
clock ticks of 10 ms) and, finer, the run time of all its threads from
\`/proc/PID/task/*/schedstat\`. This machine has $tty_count entries in \`/sys/class/tty\`.

| measurement | ventrik_gui | hello_window | ventrik_gui / hello_window |
|---|---|---|---|
| CPU time, /proc/PID/stat (ms in ${idle_seconds} s) | $gui_idle_cpu | $ref_idle_cpu | $(ratio "$gui_idle_cpu" "$ref_idle_cpu") |
| run time, schedstat (ms in ${idle_seconds} s) | $gui_idle_run | $ref_idle_run | $(ratio "$gui_idle_run" "$ref_idle_run") |
| share of one core | $(awk -v v="$gui_idle_run" -v s="$idle_seconds" 'BEGIN { printf "%.3f %%", v / (s * 10) }') | $(awk -v v="$ref_idle_run" -v s="$idle_seconds" 'BEGIN { printf "%.3f %%", v / (s * 10) }') | |
EOF
  if [ -f "$root/bench/notes.md" ]; then
    echo
    cat "$root/bench/notes.md"
  fi
} > "$output"
echo "wrote $output" >&2
