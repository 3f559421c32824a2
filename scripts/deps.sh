#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing, fuzzing,
# benchmarking and packaging need, on top of a minimal Debian 12 (nothing is
# assumed beyond debootstrap's minbase; scripts/fresh-check.sh proves it).
# Skips apt-get entirely when every package is already there.
set -euo pipefail

packages=(
  # building and running
  build-essential cmake pkg-config git ca-certificates
  libsdl2-dev libx11-dev libsamplerate0-dev libpng-dev
  libopenmpt-dev libsndfile1-dev libvorbis-dev libogg-dev zlib1g-dev libglib2.0-dev
  libtomlplusplus-dev libebur128-dev
  # tests, sanitizers, fuzzers (llvm: the symbolizer for readable stacks;
  # xfonts-base: the fonts SDL draws its X11 message box with)
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format llvm
  xvfb xauth xdotool imagemagick x11-utils xfonts-base x11-xserver-utils
  dbus-daemon dbus-bin playerctl  # a private session bus (dbus-run-session, GTestDBus), MPRIS calls
  # benchmarks and their peer tools
  libbenchmark-dev gzip xz-utils time zopfli libdeflate-tools python3
  # packaging and its checks
  dpkg-dev fakeroot lintian file desktop-file-utils appstream man-db apt-file bash-completion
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
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
