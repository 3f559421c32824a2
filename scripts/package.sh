#!/usr/bin/env bash
# Builds the Debian packages of a disk's player and checks them with lintian.
#
#   scripts/package.sh [BUILD_DIR [DISK_DIR]]
#
# BUILD_DIR defaults to build-package/; DISK_DIR is a disk folder (see the
# README's "Make your own disk"), by default the demo disk. The disk's
# package is named after its id (the demo's: musicdisk); the demo disk's
# build also makes the archive tool's own package, dispack.
#
# A build tree of its own, with Debian's hardening flags and without tests or
# benchmarks; CPack installs it under /usr and makes one .deb for each
# package, whose library dependencies dpkg-shlibdeps finds. Prints the
# packages' paths, one a line, last. Fails when lintian reports an error in
# any of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${1:-build-package}
disk=()
if [ -n "${2:-}" ]; then
  disk=("-DMUSICDISK_DISK=$(realpath "$2")")
fi

# The flags Debian builds its own packages with: fortified, stack-protected,
# position-independent, full RELRO.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DMUSICDISK_BUILD_BENCHMARKS=OFF -DMUSICDISK_BUILD_FUZZERS=OFF "${disk[@]}"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
mapfile -t packages < <(ls "$build"/*.deb)

for package in "${packages[@]}"; do
  lintian --fail-on error --info "$package"
done
printf '%s\n' "${packages[@]}"
