#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64: installs what is missing,
# configures and builds Release in build-windows/, and checks that every program imports
# only DLLs that every Windows has (no libstdc++, libgcc or winpthread DLL, no Qt).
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
[ "$status" -eq 0 ] && echo "windows: programs in $build import only system DLLs"
exit "$status"
