#!/usr/bin/env bash
# Proves the Debian package on brand-new Debian 12 systems, as a user gets it: a first
# new system builds it (scripts/build-deb.sh, which runs lintian on it), and a second
# one, in which nothing of that build is, installs it with apt-get and uses it as a
# normal user in the dialout group: the installed programs find every library they
# link, `ventrik --version` says the package's version, `ventrik --simulator --flash
# examples/blink-flash.hex --start` programs the simulated board (status 0), `man
# ventrik` shows the page (and the other two pages render), and the window comes up
# under Xvfb and closes on SIGTERM, writing its settings into the user's
# ~/.config/ventrik (scripts/check-run.sh --installed).
#   scripts/test-deb.sh              both systems
#   scripts/test-deb.sh PACKAGE.deb  only the second, with a package made before
# Run it as root from the project's root, as .ci/run does.
#
# How the package gets from one system to the other: each ../shared/fresh-machine call
# makes a system of its own, copies the project's files in (tracked ones and new ones
# that .gitignore does not exclude, so not dist/), and gives back nothing but the
# command's standard output and exit status. So the package travels on the standard
# streams: in the first system everything but the package goes to standard error, and
# the package comes out on standard output as a tar stream, which this script unpacks
# into dist/; the second system reads the package from its standard input into its own
# dist/ and installs it from there.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-deb: $*" >&2
  exit 1
}

# ---- inside the second system: install the package from standard input and use it
if [ "${1:-}" = "--in-fresh-system" ]; then
  package=$2
  mkdir -p "$(dirname "$package")"
  cat > "$package"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Without recommended packages, so that the package's own dependencies must suffice.
  apt-get install -y -qq --no-install-recommends "./$package" > /tmp/install.log 2>&1 ||
    { cat /tmp/install.log; fail "apt-get could not install $package"; }
  echo "test-deb: installed $(dpkg-query -W -f='${Package} ${Version}' ventrik)"
  # Before anything else is installed: every library the programs link, and the ones the
  # window's X11 plugin loads, came with the package's dependencies.
  plugin=$(find /usr/lib -path '*qt6/plugins/platforms/libqxcb.so' | head -1)
  [ -n "$plugin" ] || fail "Qt's X11 platform plugin is not installed"
  for binary in /usr/bin/ventrik /usr/bin/ventrik_gui /usr/bin/ventrik-sim "$plugin"; do
    if ldd "$binary" | grep 'not found'; then fail "$binary lacks libraries"; fi
  done

  # What the checks need beside the package: the manual reader and a virtual X server.
  apt-get install -y -qq --no-install-recommends man-db xvfb xauth x11-utils > /tmp/install.log 2>&1 ||
    { cat /tmp/install.log; fail "apt-get could not install the checks' tools"; }
  # A booted system makes the X sockets' folder (systemd-tmpfiles); a chroot is not booted.
  mkdir -p -m 1777 /tmp/.X11-unix
  useradd --create-home --groups dialout tester
  as_user() { runuser -u tester -- env HOME=/home/tester USER=tester LOGNAME=tester TERM=dumb "$@"; }

  version=$(dpkg-query -W -f='${Version}' ventrik)
  [ "$(as_user ventrik --version)" = "ventrik $version" ] || fail "ventrik --version does not say $version"

  status=0
  as_user ventrik --simulator --flash examples/blink-flash.hex --start > /tmp/flash.log 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^Status: Done! (green)' /tmp/flash.log; then
    cat /tmp/flash.log
    fail "ventrik --simulator --flash examples/blink-flash.hex --start ended with $status"
  fi
  echo "test-deb: ventrik programmed the simulated board: $(grep -c . /tmp/flash.log) log lines, status 0"

  [ "$(man -w ventrik)" = /usr/share/man/man1/ventrik.1.gz ] || fail "man does not find ventrik(1)"
  as_user env MANPAGER=cat MANWIDTH=80 man ventrik > /tmp/man.txt 2> /tmp/man.err || fail "man ventrik failed"
  for heading in NAME SYNOPSIS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES; do
    grep -q "^$heading" /tmp/man.txt || fail "man ventrik shows no $heading"
  done
  grep -q 'usermod -aG dialout' /tmp/man.txt || fail "man ventrik does not say how to join dialout"
  [ ! -s /tmp/man.err ] || { cat /tmp/man.err; fail "man ventrik warned"; }
  for page in ventrik_gui ventrik-sim; do
    as_user env MANPAGER=cat man "$page" | grep -q "^NAME" || fail "man $page shows no page"
  done
  echo "test-deb: man ventrik shows $(wc -l < /tmp/man.txt) lines; ventrik_gui(1) and ventrik-sim(1) render"

  as_user bash scripts/check-run.sh --installed 120
  echo "test-deb: the installed package works on a new system"
  exit 0
fi

# ---- on this machine: the two systems
if [ $# -ge 1 ]; then
  package=$1
  [ -f "$package" ] || fail "no package $package"
else
  started=$SECONDS
  mkdir -p dist
  rm -f dist/ventrik_*.deb
  # The package is dated by the last commit, as scripts/build-deb.sh dates it in a checkout.
  epoch=$(git log -1 --format=%ct)
  bash ../shared/fresh-machine "SOURCE_DATE_EPOCH=$epoch bash scripts/build-deb.sh >&2 && tar -C dist -cf - ." | tar -C dist -xf -
  package=$(find dist -maxdepth 1 -name 'ventrik_*.deb' | head -1)
  [ -n "$package" ] || fail "the first system made no package"
  echo "test-deb: the first system built $package in $((SECONDS - started)) s"
fi

started=$SECONDS
name=$(basename "$package")
bash ../shared/fresh-machine "bash scripts/test-deb.sh --in-fresh-system dist/$name" < "$package"
echo "test-deb: the second system installed and used it in $((SECONDS - started)) s"
