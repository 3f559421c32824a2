#!/usr/bin/env bash
# Builds what it runs (the player, dispack and the demo disk) and starts the
# player on the demo disk. Tests and benchmarks are left to scripts/test.sh,
# which builds them in the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target musicdisk dispack demodisk

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to see the player." >&2
fi
cd build/disk
exec ../musicdisk
