#!/usr/bin/env bash
# Builds the page that programs a board from the browser over Web Serial into dist/web/:
# its engine with Debian's Emscripten (installed when missing) in build-web/, then the
# page's files. Any static server can serve dist/web/ (over HTTPS, or from localhost).
#   scripts/build-web.sh              install what is missing, build
#   scripts/build-web.sh --no-install build only (the native build's web_page target)
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=""; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ -n "$install" ]; then bash scripts/install-deps.sh emscripten; fi

# Emscripten's JavaScript optimiser needs Debian's acorn, which a node not built by Debian
# does not find by itself.
export NODE_PATH=/usr/share/nodejs
if [ ! -f build-web/build.ninja ]; then
  emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release > build-web.configure.log 2>&1 || {
    cat build-web.configure.log
    exit 1
  }
fi
cmake --build build-web -j "$(nproc)"

# What a browser downloads, and nothing else.
rm -rf dist/web.new
mkdir -p dist
cp -a build-web/page dist/web.new
rm -rf dist/web
mv dist/web.new dist/web
echo "The page is in dist/web/: $(du -sh dist/web | cut -f1), $(ls dist/web | tr '\n' ' ')"
