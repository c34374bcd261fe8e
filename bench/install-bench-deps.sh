#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build, from Debian's archive only:
# srec_cat (the hex reference), a virtual X server, Xlib headers for the window probe and
# the .desktop validator. Safe to run again: it asks apt only for packages that are missing.
set -euo pipefail
exec "$(dirname "$0")/../scripts/install-deps.sh" srecord xvfb xauth libx11-dev desktop-file-utils
