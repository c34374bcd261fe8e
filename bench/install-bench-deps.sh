#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build, from Debian's archive only:
# srec_cat (the hex reference), a virtual X server, Xlib headers for the window probe and
# the .desktop validator. Safe to run again: it asks apt only for packages that are missing.
set -euo pipefail

packages=(
  srecord
  xvfb xauth
  libx11-dev
  desktop-file-utils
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
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
