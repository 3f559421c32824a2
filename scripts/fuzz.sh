#!/usr/bin/env bash
# Builds the libFuzzer harnesses in build-fuzz/ with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs them, one after the other on one core.
#
#   scripts/fuzz.sh [--time SECONDS] [HARNESS...]   fuzz each for SECONDS (600)
#   scripts/fuzz.sh --ci [HARNESS...]               regressions, then 60 s each
#   scripts/fuzz.sh --regress [HARNESS...]          regressions only
#
# Harnesses: archive (archive bytes into rar_get_member), unpack (packed
# bytes into the decompressor), roundtrip (dispack's compressor, then the
# reader), audio (module and stream bytes into the audio layer); all four when
# none is named.
#
# Every run first executes the committed regression inputs and the seeds
# (fuzz/<area>/regressions/<harness>/, fuzz/<area>/corpus/<harness>/); fresh
# fuzzing then grows build-fuzz/corpus/<harness>/, and whatever crashes, hangs
# (over 10 s) or leaks lands in build-fuzz/artifacts/<harness>/. Exit status 1
# when any harness found something. A find belongs, once fixed, in the
# regression folder.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=600
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) mode=ci; seconds=60 ;;
    --regress) mode=regress ;;
    --time) seconds="$2"; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    archive|unpack|roundtrip|audio) harnesses+=("$1") ;;
    *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=(archive unpack roundtrip audio)

area_of() {
  case "$1" in
    archive|unpack) echo rar ;;
    roundtrip) echo dispack ;;
    audio) echo audio ;;
  esac
}

# Inputs of the container harnesses stay small: structure, not bulk.
max_len_of() {
  case "$1" in
    archive) echo 8192 ;;
    *) echo 16384 ;;
  esac
}

scripts/deps.sh
mkdir -p build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMUSICDISK_BUILD_FUZZERS=ON -DMUSICDISK_BUILD_DEMODISK=OFF \
  -DMUSICDISK_SANITIZE=address,undefined,fuzzer-no-link > build-fuzz/configure.log 2>&1 ||
  { cat build-fuzz/configure.log; exit 1; }
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build build-fuzz --target "${targets[@]}" -j 2

# A header may claim gigabytes, which the reader then allocates: under ASan
# that costs a shadow fill per input, so big blocks fail instead, as on a
# machine short of memory (the allocation-failure path gets its turn too).
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export SDL_AUDIODRIVER=dummy
failed=()
for h in "${harnesses[@]}"; do
  area=$(area_of "$h")
  seeds="fuzz/$area/corpus/$h"
  regressions="fuzz/$area/regressions/$h"
  work="build-fuzz/corpus/$h"
  artifacts="build-fuzz/artifacts/$h"
  mkdir -p "$work" "$artifacts" "$regressions"
  options=(-max_len="$(max_len_of "$h")" -timeout=10 -rss_limit_mb=3000
           -artifact_prefix="$artifacts/" -print_final_stats=1)
  [ -f "fuzz/$area/$area.dict" ] && options+=(-dict="fuzz/$area/$area.dict")

  echo "== $h: regression inputs and seeds"
  if ! "build-fuzz/fuzz/fuzz_$h" "${options[@]}" -runs=0 "$work" "$regressions" "$seeds" \
       > "build-fuzz/fuzz-$h-regress.log" 2>&1; then
    tail -n 40 "build-fuzz/fuzz-$h-regress.log"
    failed+=("$h (regression)")
    continue
  fi
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "build-fuzz/fuzz-$h-regress.log" | tail -n 1 || true
  [ "$mode" = regress ] && continue

  echo "== $h: $seconds s of fuzzing"
  if ! "build-fuzz/fuzz/fuzz_$h" "${options[@]}" -max_total_time="$seconds" \
       "$work" "$regressions" "$seeds" > "build-fuzz/fuzz-$h.log" 2>&1; then
    tail -n 40 "build-fuzz/fuzz-$h.log"
    failed+=("$h")
    continue
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "build-fuzz/fuzz-$h.log" || true
done

[ ${#failed[@]} -eq 0 ] || echo "fuzz: findings in ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
echo "fuzz: $((${#harnesses[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
