#!/usr/bin/env bash
# Installs the musicdisk package on this machine, as a user would, and checks
# that it is complete and plays. Meant for a throw-away Debian 12 root (such
# as the fresh root of scripts/fresh-check.sh): it changes /usr, installing
# the package, its libraries and Xvfb to watch it, and removes only the
# package again.
#
#   scripts/package-check.sh DEB      (as root; apt-get needs Debian's mirrors)
#
# The package comes from scripts/package.sh, on this root or another: a root
# without the build's packages shows best that the .deb pulls in what the
# programs need.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/package-check.sh DEB" >&2; exit 2; }
package=$(realpath "$1")
say() { echo "package-check: $*"; }
die() { echo "package-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (apt-get install)"

export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "$@" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"; }
}
say "installing $package"
apt_install "$package"
work=$(mktemp -d /tmp/package_check.XXXXXX)
pid='' xvfb=''
cleanup() {
  cd /  # the work folder, where the player ran, goes away below
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
  apt-get remove -y -qq musicdisk > /dev/null || true
}
trap cleanup EXIT

app_id=io.github.musicdisk.Player
for file in /usr/bin/musicdisk /usr/bin/dispack /usr/share/musicdisk/file_id.dis \
    "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml" \
    "/usr/share/icons/hicolor/256x256/apps/$app_id.png" /usr/share/man/man6/musicdisk.6.gz \
    /usr/share/man/man1/dispack.1.gz /usr/share/bash-completion/completions/dispack; do
  [ -s "$file" ] || die "the package lacks $file"
done
musicdisk --version | grep -q '^musicdisk ' || die "musicdisk --version: $(musicdisk --version 2>&1)"
# The demo disk's password is the build's ARCHIVE_PASSWORD, by default pR42tQ.
DISPACK_PASSWORD=${MUSICDISK_ARCHIVE_PASSWORD:-pR42tQ} dispack test /usr/share/musicdisk/file_id.dis \
  > "$work/test.out" 2>&1 || die "the installed disk does not test: $(cat "$work/test.out")"

# It plays: started in an empty folder on a private X server, it finds the
# installed disk and writes sound (SDL's disk audio driver) that is not silence.
command -v Xvfb > /dev/null || apt_install xvfb xauth
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
mkdir "$work/empty"
cd "$work/empty"
DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
  musicdisk > "$work/player.out" 2> "$work/player.err" &
pid=$!
sleep 4
kill -0 "$pid" 2>/dev/null || die "the player ended: $(cat "$work/player.err")"
[ "$(readlink "/proc/$pid/cwd")" = /usr/share/musicdisk ] || die "the player did not find its disk"
! grep -q file_id.dis "$work/player.err" || die "the player missed its disk: $(cat "$work/player.err")"
[ "$(tr -d '\0' < "$work/audio.raw" | head -c 1 | wc -c)" -eq 1 ] || die "the player wrote only silence"
say "the package installs, and the player plays its disk"
