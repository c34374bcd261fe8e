#!/usr/bin/env bash
# Makes the release files of the version that CMake's project() gives, from a clean
# checkout, into dist/ventrik-VERSION/:
#   ventrik-VERSION.tar.gz               the sources of HEAD (git archive)
#   ventrik_VERSION_amd64.deb            the Debian package (scripts/build-deb.sh)
#   ventrik-VERSION-windows-x86_64.zip   the Windows programs (scripts/build-windows.sh)
#   SHA256SUMS                           over the three (check them with sha256sum -c)
# Both builds run in a copy unpacked from that source archive, so the programs shipped
# are the ones its sources make. It refuses a tree with changes or with files that git
# does not know of (the archive would lack them), and a version whose folder is there
# already (remove it to make the files again).
#   scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

changes=$(git status --porcelain)
if [ -n "$changes" ]; then
  echo "release: the tree is not clean; commit or remove these first:" >&2
  printf '%s\n' "$changes" >&2
  exit 1
fi

bash scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The version as CMake has it: a configure of its own, without the window or the tests.
cmake -S . -B "$work/version" -DVENTRIK_BUILD_GUI=OFF -DVENTRIK_BUILD_TESTS=OFF > "$work/version.log" 2>&1 ||
  { cat "$work/version.log"; exit 1; }
version=$(cat "$work/version/VERSION")
out="dist/ventrik-$version"
if [ -e "$out" ]; then
  echo "release: $out is there already; remove it to make the release files again" >&2
  exit 1
fi
commit=$(git rev-parse --short HEAD)
echo "release: ventrik $version from commit $commit"

# The commit's time dates the package's changelog and metainfo.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
source_archive="ventrik-$version.tar.gz"
git archive --format=tar.gz --prefix="ventrik-$version/" -o "$work/$source_archive" HEAD
tar -C "$work" -xzf "$work/$source_archive"
sources="$work/ventrik-$version"
bash "$sources/scripts/build-deb.sh"
bash "$sources/scripts/build-windows.sh"

mkdir -p "$out"
deb="ventrik_${version}_$(dpkg --print-architecture).deb"
zip="ventrik-$version-windows-x86_64.zip"
cp "$work/$source_archive" "$out/"
cp "$sources/dist/$deb" "$out/"
cp "$sources/dist/ventrik-windows-x86_64.zip" "$out/$zip"
(cd "$out" && sha256sum "$source_archive" "$deb" "$zip" > SHA256SUMS)
echo "release: made $out"
(cd "$out" && ls -l && cat SHA256SUMS)
