#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   scripts/test.sh                      plain build in build/
#   scripts/test.sh --sanitize SAN       build in build-SAN/ with -fsanitize=SAN
#                                        (address,undefined or thread)
#   scripts/test.sh --only REGEX         run only the tests matching REGEX
#   scripts/test.sh --no-gui             leave out the window's tests (Qt itself is not
#                                        built with the sanitizers, so ThreadSanitizer
#                                        cannot judge them)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
only=""
no_gui=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --no-gui) no_gui=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

build=build
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "$sanitize" ]; then
  build="build-${sanitize//,/-}"
  config+=(-DVENTRIK_SANITIZE="$sanitize")
fi

cmake -S . -B "$build" -G Ninja "${config[@]}" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
args=(--test-dir "$build" --output-on-failure -j 2)
[ -n "$only" ] && args+=(-R "$only")
[ -n "$no_gui" ] && args+=(-LE gui)
ctest "${args[@]}"
