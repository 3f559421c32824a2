#!/usr/bin/env bash
# Builds everything (player, dispack, demo disk) and starts the player on the demo disk.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to see the player." >&2
fi
cd build/disk
exec ../musicdisk
