#!/usr/bin/env bash
# Proves the page in the browser: installs what is missing (Emscripten, Chromium, node,
# Python), builds the page into dist/web/ (scripts/build-web.sh) and what its tests need
# from the native tree in build/ (ventrik-sim, the fixtures, the native loaders), and runs
# the web tests through CTest: the loaders natively and as WebAssembly on every fixture,
# and the page in headless Chromium against ventrik-sim. None of them is skipped here.
#   scripts/test-web.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh emscripten chromium nodejs python3
bash scripts/build-web.sh --no-install

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTRIK_WEB_TESTS=REQUIRED > build.configure.log 2>&1 || {
  cat build.configure.log
  exit 1
}
cmake --build build -j "$(nproc)" --target ventrik-sim ventrik file_facts_native image_fixtures web_fixtures
ctest --test-dir build --output-on-failure -j 2 -L web --no-tests=error
