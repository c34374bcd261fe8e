#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window. Without other arguments it
# starts with a simulated bootloader listed among the ports, so it can be tried without
# a board; `scripts/run.sh --no-simulator` shows only the real ports. Other arguments
# go to ventrik_gui.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
cmake --build build -j "$(nproc)" --target ventrik_gui ventrik ventrik-sim
args=("$@")
if [ ${#args[@]} -eq 0 ]; then args=(--simulator); fi
if [ "${args[0]}" = "--no-simulator" ]; then args=("${args[@]:1}"); fi
exec build/app/ventrik_gui "${args[@]}"
