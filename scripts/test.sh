#!/usr/bin/env bash
# Builds everything and runs every test (after checking the C++ formatting):
#   build/       release build: everything, all tests (unit, end-to-end, demo disk)
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests
#   build-tsan/  ThreadSanitizer: the tests of threaded code
#   build-fuzz/  libFuzzer harnesses (clang): their regression inputs, then
#                60 s of fresh fuzzing each
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-format.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_WERROR=ON
cmake --build build -j "$jobs"

sanitizer_tree() {  # folder, sanitizers, label
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUSICDISK_WERROR=ON \
        -DMUSICDISK_SANITIZE="$2" -DMUSICDISK_BUILD_DEMODISK=OFF -DMUSICDISK_BUILD_BENCHMARKS=OFF
  cmake --build "$1" -j "$jobs" --target "tests_$3"
}
sanitizer_tree build-asan address,undefined unit
sanitizer_tree build-tsan thread tsan

(cd build-asan && ctest --output-on-failure -j "$jobs" -L unit)
(cd build-tsan && ctest --output-on-failure -j "$jobs" -L tsan)
scripts/fuzz.sh --ci
(cd build && ctest --output-on-failure -j "$jobs")
