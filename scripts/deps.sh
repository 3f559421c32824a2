#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Skips apt-get entirely when every package is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev
  libsdl2-dev libx11-dev libsamplerate0
  libopenmpt-dev libsndfile1-dev libvorbis-dev libogg-dev
  zlib1g-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool imagemagick x11-utils
  gzip xz-utils zopfli apt-file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "deps: need root to install packages (run as root or install them yourself)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
