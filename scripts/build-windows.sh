#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64: installs what is missing,
# configures and builds Release in build-windows/, checks that every program imports only
# DLLs that every Windows has (no libstdc++, libgcc or winpthread DLL, no Qt), and packs
# dist/ventrik-windows-x86_64.zip: ventrik/ventrik.exe and ventrik_gui.exe, the README and the
# manual beside it (docs/), the copyright and licence notices and the example files.
#   scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 googletest

build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVENTRIK_BUILD_BENCH=ON > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)"

# The DLLs of the system itself; a program importing any other would not start on a plain
# Windows.
system_dlls='^(kernel32|advapi32|setupapi|cfgmgr32|winmm|shell32|user32|gdi32|comctl32|comdlg32|ws2_32|bcrypt|ole32|msvcrt)\.dll$'
status=0
while IFS= read -r program; do
  while IFS= read -r dll; do
    if ! printf '%s\n' "${dll,,}" | grep -Eq "$system_dlls"; then
      echo "$program imports $dll, which is not part of Windows" >&2
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name:/ {print $3}')
done < <(find "$build" -name '*.exe' -not -path '*/CMakeFiles/*')
[ "$status" -eq 0 ] || exit "$status"
echo "windows: programs in $build import only system DLLs"

# The zip, made by CMake's own archiver; one folder inside, so that unpacking it anywhere
# makes one place that holds everything (the settings file goes beside the program).
package="$(pwd)/dist/ventrik-windows-x86_64.zip"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/ventrik/examples" "$staging/ventrik/docs" dist
for program in ventrik ventrik_gui; do
  x86_64-w64-mingw32-strip -o "$staging/ventrik/$program.exe" "$build/app/$program.exe"
done
cp README.md "$staging/ventrik/"
# The README is short and points into the manual, which must come with it, pictures too.
cp docs/*.md docs/*.png "$staging/ventrik/docs/"
# The programs carry code of libraries whose licences ask for their notices beside it.
cp packaging/copyright "$staging/ventrik/copyright.txt"
cp examples/* "$staging/ventrik/examples/"
rm -f "$package"
(cd "$staging" && cmake -E tar cf "$package" --format=zip ventrik)
echo "windows: packed $package"
