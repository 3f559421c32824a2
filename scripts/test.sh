#!/usr/bin/env bash
# Builds everything and runs every test:
#   build/       release build, all tests (unit, end-to-end, demo disk)
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, unit tests
#   build-tsan/  ThreadSanitizer, the tests of threaded code
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_WERROR=ON
cmake --build build -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUSICDISK_WERROR=ON \
      -DMUSICDISK_SANITIZE=address,undefined -DMUSICDISK_BUILD_DEMODISK=OFF
cmake --build build-asan -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUSICDISK_WERROR=ON \
      -DMUSICDISK_SANITIZE=thread -DMUSICDISK_BUILD_DEMODISK=OFF
cmake --build build-tsan -j "$jobs"

(cd build-asan && ctest --output-on-failure -j "$jobs" -L unit)
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L tsan)
(cd build && ctest --output-on-failure -j "$jobs")
