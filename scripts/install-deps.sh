#!/usr/bin/env bash
# Installs what building and testing ventrik needs, from Debian's archive only, plus any
# packages named as arguments (the benchmarks add theirs this way).
# Safe to run again: it asks apt only for packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-tools-dev
  libgl-dev libxkbcommon-dev
  libudev-dev
  libgtest-dev libgmock-dev googletest
  libcli11-dev nlohmann-json3-dev
  ser2net
  clang libclang-rt-14-dev
  xvfb xauth
  # Fixture makers for the firmware file tests: srec_cat for S-record and binary, an AVR
  # compiler and PowerPC binutils for ELF files of every class and byte order.
  srecord gcc-avr binutils-avr avr-libc binutils-powerpc64-linux-gnu
  # groff renders the manual pages in their tests.
  groff-base
  # The records in a database: SQLite's and PostgreSQL's client libraries, and the
  # PostgreSQL server that the records' tests start for themselves.
  libsqlite3-dev libpq-dev postgresql-15
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
# The server package would make a cluster of its own on port 5432, which nothing here
# starts or uses: the tests make throw-away ones.
if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
  "${sudo_cmd[@]}" mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false" | "${sudo_cmd[@]}" tee /etc/postgresql-common/createcluster.d/no-main-cluster.conf >/dev/null
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
