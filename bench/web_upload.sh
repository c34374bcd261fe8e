#!/usr/bin/env bash
# The page in the browser against the native command line (bench/web_bench.py): the
# upload of one image at one rate through the same bridge to the same paced simulator,
# the page's time to interactive, and what a browser downloads. Installs what is missing,
# builds the page (scripts/build-web.sh) and ventrik and ventrik-sim in Release in
# build-bench/; prints Markdown.
#
#   bench/web_upload.sh [--kib 32] [--baud 115200] [--runs 3]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh emscripten chromium nodejs python3 > /dev/null
bash scripts/build-web.sh --no-install > /dev/null
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENTRIK_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target ventrik ventrik-sim > /dev/null
python3 bench/web_bench.py --page dist/web --sim "$build/sim/ventrik-sim" --ventrik "$build/app/ventrik" "$@"
