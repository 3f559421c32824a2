#!/usr/bin/env bash
# Installs packages of musicdisk on this machine together, as a user would,
# and checks each: a disk's package (named after the disk's id) is complete
# and its player plays its disk; the archive tool's package, dispack, is
# complete and tests every installed disk. Meant for a throw-away Debian 12
# root (such as the fresh root of scripts/fresh-check.sh): it changes /usr,
# installing the packages, their libraries and Xvfb to watch them, and
# removes only the packages again.
#
#   scripts/package-check.sh DEB...      (as root; apt-get needs Debian's mirrors)
#
# One apt-get installs them all, so two packages holding one file fail here,
# as dpkg refuses the second. The packages come from scripts/package.sh, on
# this root or another: a root without the build's packages shows best that
# each .deb pulls in what its programs need.
#
# MUSICDISK_ARCHIVE_PASSWORD   the disks' password, the builds' ARCHIVE_PASSWORD (pR42tQ)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/package-check.sh DEB..." >&2; exit 2; }
say() { echo "package-check: $*"; }
die() { echo "package-check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (apt-get install)"

debs=() names=()
for deb in "$@"; do
  name=$(dpkg-deb -f "$deb" Package) || die "$deb is not a Debian package"
  debs+=("$(realpath "$deb")")
  names+=("$name")
done

export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "$@" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"; }
}
say "installing ${names[*]} together"
apt_install "${debs[@]}"
work=$(mktemp -d /tmp/package_check.XXXXXX)
pid='' xvfb=''
cleanup() {
  cd /  # the work folder, where the players ran, goes away below
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
  apt-get remove -y -qq "${names[@]}" > /dev/null || true
}
trap cleanup EXIT

has_files() {  # package file...
  local package=$1 file
  shift
  for file in "$@"; do
    [ -s "$file" ] || die "the package $package lacks $file"
  done
}

# The archive tool: its files, and that it runs.
check_tool() {
  has_files dispack /usr/bin/dispack /usr/share/man/man1/dispack.1.gz \
    /usr/share/bash-completion/completions/dispack /usr/share/doc/dispack/copyright
  dispack --version | grep -q '^dispack ' || die "dispack --version: $(dispack --version 2>&1)"
  say "dispack: complete, and it runs"
}

# A private X server for the players, started once.
start_xvfb() {
  [ -n "$xvfb" ] && return
  command -v Xvfb > /dev/null || apt_install xvfb xauth
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# A disk's package: its files under its id, its archive tested by dispack
# when that is installed too, and its player started in an empty folder on
# the private X server, where it finds the installed disk and writes sound
# (SDL's disk audio driver) that is not silence.
check_disk() {  # id
  local id=$1 desktop app_id
  desktop=$(dpkg -L "$id" | grep -E '^/usr/share/applications/[^/]+\.desktop$') ||
    die "the package $id has no launcher"
  app_id=$(basename "$desktop" .desktop)
  has_files "$id" "/usr/bin/$id" "/usr/share/$id/file_id.dis" "$desktop" \
    "/usr/share/metainfo/$app_id.metainfo.xml" "/usr/share/icons/hicolor/256x256/apps/$app_id.png" \
    "/usr/share/man/man6/$id.6.gz" "/usr/share/doc/$id/copyright"
  grep -qxF "Exec=$id" "$desktop" || die "$id's launcher runs $(grep '^Exec=' "$desktop")"
  ! dpkg -L "$id" | grep -q dispack || die "the package $id holds some of dispack"
  "$id" --version | grep -q '^musicdisk ' || die "$id --version: $("$id" --version 2>&1)"
  if command -v dispack > /dev/null; then
    DISPACK_PASSWORD=${MUSICDISK_ARCHIVE_PASSWORD:-pR42tQ} dispack test "/usr/share/$id/file_id.dis" \
      > "$work/test.out" 2>&1 || die "$id's disk does not test: $(cat "$work/test.out")"
  fi

  start_xvfb
  rm -rf "$work/empty" "$work/audio.raw"
  mkdir "$work/empty"
  cd "$work/empty"
  DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    "$id" > "$work/player.out" 2> "$work/player.err" &
  pid=$!
  sleep 4
  kill -0 "$pid" 2>/dev/null || die "$id ended: $(cat "$work/player.err")"
  [ "$(readlink "/proc/$pid/cwd")" = "/usr/share/$id" ] || die "$id did not find its disk"
  ! grep -q file_id.dis "$work/player.err" || die "$id missed its disk: $(cat "$work/player.err")"
  [ "$(tr -d '\0' < "$work/audio.raw" | head -c 1 | wc -c)" -eq 1 ] || die "$id wrote only silence"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=''
  cd "$work"
  say "$id: complete, and its player plays its disk"
}

for name in "${names[@]}"; do
  if [ "$name" = dispack ]; then check_tool; fi
done
for name in "${names[@]}"; do
  if [ "$name" != dispack ]; then check_disk "$name"; fi
done
say "${names[*]} install together, and each plays or runs"
