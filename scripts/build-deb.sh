#!/usr/bin/env bash
# Builds the Debian package dist/ventrik_VERSION_ARCH.deb: installs what is missing,
# builds the three programs in build-deb/ with Debian's hardening flags, and packs them
# with CPack from the install rules (the version is the CMake project's, the
# dependencies are worked out from the programs by dpkg-shlibdeps). Then it checks what
# it made: the menu entry (desktop-file-validate), the metainfo (appstreamcli validate)
# and the package (lintian); an error from any of them fails the build.
#   scripts/build-deb.sh
# SOURCE_DATE_EPOCH, when set, dates the changelog and the metainfo's release; otherwise
# the last commit's time does, or now outside a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh dpkg-dev lintian appstream desktop-file-utils

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's flags for packages, every hardening feature on; CMake takes no CPPFLAGS, so
# the preprocessor's (_FORTIFY_SOURCE) go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

build=build-deb
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTRIK_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" > "$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log"; exit 1; }
mkdir -p dist
package=$(find "$build/packages" -maxdepth 1 -name 'ventrik_*.deb')
mv -f "$package" dist/
package="dist/$(basename "$package")"

desktop-file-validate packaging/ventrik.desktop
appstreamcli validate --no-net "$build"/packaging/*.metainfo.xml
# Lintian says that it should not run as root, which CI and a fresh system are: that line
# is left out of what it found.
status=0
lintian --fail-on error --display-info --tag-display-limit 0 "$package" > "$build/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges is not recommended' "$build/lintian.log" || true
[ "$status" -eq 0 ] || { echo "build-deb: lintian found errors in $package" >&2; exit 1; }
echo "build-deb: made $package"
dpkg-deb --field "$package" Version Depends
