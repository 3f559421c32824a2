#!/usr/bin/env bash
# Builds the libFuzzer harnesses in build-fuzz/ with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh [--time SECONDS] [HARNESS...]   fuzz each for SECONDS (600), one core;
#       prints executions per CPU-second (the rate that does not depend on
#       what else the machine runs), edges and features
#   scripts/fuzz.sh --ci [HARNESS...]               regressions, then 60 s each
#   scripts/fuzz.sh --regress [HARNESS...]          regressions only
#   scripts/fuzz.sh --campaign HOURS [--jobs N] [--until EXECUTIONS] [HARNESS...]
#       each harness in turn for HOURS (fractions allowed) on N worker
#       processes (all cores by default), sharing one corpus; then merges what
#       they found into the committed corpus (only inputs that add edges)
#       and prints per harness: executions, executions per second (of the
#       run's time and per CPU-second), edges, features and findings.
#       Workers restart after a finding until the time is up. On a shared
#       machine: nice -n 15 scripts/fuzz.sh ... --jobs 1
#       Each campaign adds a line per harness to the ledger fuzz/campaigns.tsv
#       (commit it), so that campaigns of several sessions add up; the
#       summary's last column is the ledger's total of executions without a
#       finding on the harness's current code. With --until a harness stops
#       once that total reaches EXECUTIONS (and is skipped when it has).
#
# Harnesses: archive (archive bytes into rar_get_member), unpack (packed
# bytes into the decompressor), roundtrip (dispack's compressor, then the
# reader), audio (module and stream bytes into the audio layer); all four when
# none is named.
#
# The ledger's columns: date (UTC), harness, code fingerprint, executions,
# CPU-seconds, edges, features, findings. The fingerprint is a hash of what
# decides the harness binary's behaviour: the content (as in the working tree)
# of every tracked file under the folders its target is built from - its
# harness folder, the libraries it links and the headers they include, the
# build files and this script (compiler flags, sanitizers, ASan options) -
# less the corpus and regression folders, and the versions of the compiler
# and of the system libraries the harnesses link. Over-inclusive on purpose:
# a change anywhere in those folders starts a harness's count afresh.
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
hours=
until=
jobs=$(nproc)
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) mode=ci; seconds=60 ;;
    --regress) mode=regress ;;
    --time) seconds="$2"; shift ;;
    --campaign) mode=campaign; hours="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --until) until="$2"; shift ;;
    -h|--help) sed -n '2,44p' "$0"; exit 0 ;;
    archive|unpack|roundtrip|audio) harnesses+=("$1") ;;
    *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=(archive unpack roundtrip audio)
if [ "$mode" = campaign ]; then
  seconds=$(awk -v h="$hours" 'BEGIN { if (h + 0 <= 0) exit 1; printf "%d", h * 3600 }') ||
    { echo "fuzz.sh: --campaign needs a number of hours above 0" >&2; exit 2; }
fi
[ "$jobs" -ge 1 ] 2>/dev/null || { echo "fuzz.sh: --jobs needs a number of 1 or more" >&2; exit 2; }
[ -z "$until" ] || [ "$until" -ge 1 ] 2>/dev/null ||
  { echo "fuzz.sh: --until needs a number of executions of 1 or more" >&2; exit 2; }

area_of() {
  case "$1" in
    archive|unpack|roundtrip) echo rar ;;
    audio) echo audio ;;
  esac
}

# The folders and files a harness's binary is built from (see the ledger).
sources_of() {
  echo CMakeLists.txt cmake fuzz/CMakeLists.txt fuzz/FuzzHarness.cmake fuzz/coverage.ignore \
    fuzz/lsan.supp scripts/fuzz.sh
  case "$1" in
    archive|unpack|roundtrip) echo common rar tests/support fuzz/rar ;;
    audio) echo platform/audio fuzz/audio ;;
  esac
}

fingerprint_of() {
  # shellcheck disable=SC2046  # the folder list splits on purpose
  { git ls-files -z -- $(sources_of "$1") ':!fuzz/*/corpus/*' ':!fuzz/*/regressions/*' |
      xargs -0 sha256sum
    clang++ --version | head -n 1
    dpkg-query -W clang-14 libclang-rt-14-dev libopenmpt0 libsndfile1 libsdl2-2.0-0 libsamplerate0 \
      libvorbis0a libogg0 2>&1
  } | sha256sum | cut -c 1-16
}

ledger=fuzz/campaigns.tsv

# Executions of the ledger's campaigns of harness $1 on fingerprint $2 that
# found nothing.
ledger_total() {
  awk -F '\t' -v h="$1" -v f="$2" '$2 == h && $3 == f && $8 == 0 { s += $4 } END { print s + 0 }' \
    "$ledger" 2> /dev/null || echo 0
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
# fuzz/coverage.ignore leaves a few input-blind functions uninstrumented; a
# change to it rebuilds everything, as no compile step depends on the file.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMUSICDISK_BUILD_FUZZERS=ON -DMUSICDISK_BUILD_DEMODISK=OFF \
  -DMUSICDISK_SANITIZE=address,undefined,fuzzer-no-link \
  -DCMAKE_CXX_FLAGS="-fsanitize-coverage-ignorelist=$PWD/fuzz/coverage.ignore" \
  > build-fuzz/configure.log 2>&1 ||
  { cat build-fuzz/configure.log; exit 1; }
if ! cmp -s fuzz/coverage.ignore build-fuzz/coverage.ignore.built; then
  cmake --build build-fuzz --target clean
  cp fuzz/coverage.ignore build-fuzz/coverage.ignore.built
fi
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build build-fuzz --target "${targets[@]}" -j 2

# A header may claim up to 512 MiB, which the reader then allocates: under
# ASan that costs a shadow fill per input, so big blocks fail instead, as on a
# machine short of memory (the allocation-failure path gets its turn too).
# A small quarantine keeps freed memory warm (a use after free within an
# input is still caught), short allocation stacks keep malloc cheap, and
# shadow is cleared in place rather than remapped.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64:quarantine_size_mb=16:malloc_context_size=8:clear_shadow_mmap_threshold=4194304
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export SDL_AUDIODRIVER=dummy
# libsamplerate's fastest converter: the same library and the same calls as
# the player's, with a filter that sets up in a fraction of the time.
export SDL_AUDIO_RESAMPLING_MODE=fast
TIMEFORMAT='%U %S'

# Runs one worker until the deadline (epoch seconds), again after each
# finding; its logs are <log>.<n>, the CPU seconds of each run (user, system)
# are lines of <log>.cpu. Prints the number of findings.
run_worker() {
  local h=$1 deadline=$2 log=$3; shift 3
  local n=0 finds=0 left
  while left=$((deadline - $(date +%s))); [ "$left" -gt 5 ]; do
    n=$((n + 1))
    if { time "build-fuzz/fuzz/fuzz_$h" "$@" -max_total_time="$left" > "$log.$n" 2>&1; } \
         2>> "$log.cpu"; then
      break  # the time is up, or its share of --until's executions done
    fi
    finds=$((finds + 1))
  done
  echo "$finds"
}

# Sums the CPU seconds of `time` lines (user, system) in the given files.
cpu_seconds() {
  cat "$@" 2>/dev/null | awk '{ s += $1 + $2 } END { printf "%.1f", s }'
}

# Executions per CPU-second.
per_cpu_second() {
  awk -v e="$1" -v c="$2" 'BEGIN { if (c > 0) printf "%d", e / c; else print "?" }'
}

# Sums a final statistic over the worker logs.
sum_stat() {
  cat "$@" 2>/dev/null | awk -v k="stat::$STAT:" '$1 == k { s += $2 } END { print s + 0 }'
}

campaign() {
  local h=$1 area=$2 seeds=$3 regressions=$4 work=$5 artifacts=$6; shift 6
  local dir="build-fuzz/campaign/$h" start deadline finds=0 i execs cpu edges features
  local fingerprint total runs=()
  fingerprint=$(fingerprint_of "$h")
  total=$(ledger_total "$h" "$fingerprint")
  if [ -n "$until" ]; then
    if [ "$total" -ge "$until" ]; then
      echo "== $h: $total executions on code $fingerprint without a finding; no campaign needed"
      summary+=("$(printf '%-10s %12s %9s %9s %7s %9s %9s %12s' "$h" 0 - - - - - "$total")")
      return
    fi
    runs=(-runs=$(((until - total + jobs - 1) / jobs)))
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  start=$(date +%s)
  deadline=$((start + seconds))
  echo "== $h: campaign of $seconds s on $jobs worker(s), code $fingerprint"
  for i in $(seq "$jobs"); do
    run_worker "$h" "$deadline" "$dir/worker-$i.log" "$@" "${runs[@]}" "$work" "$regressions" \
      "$seeds" > "$dir/worker-$i.finds" &
  done
  wait
  local took=$(($(date +%s) - start))
  for i in $(seq "$jobs"); do finds=$((finds + $(cat "$dir/worker-$i.finds"))); done
  STAT=number_of_executed_units execs=$(sum_stat "$dir"/worker-*.log.[0-9]*)
  cpu=$(cpu_seconds "$dir"/worker-*.log.cpu)
  # Only inputs that reach edges the committed corpus misses join it (new hit
  # counts alone would add hundreds more); the whole corpus stays in
  # build-fuzz/corpus/ for the next campaign.
  "build-fuzz/fuzz/fuzz_$h" "$@" -merge=1 -use_counters=0 "$seeds" "$work" > "$dir/merge.log" 2>&1 ||
    { tail -n 20 "$dir/merge.log"; failed+=("$h (merge)"); }
  "build-fuzz/fuzz/fuzz_$h" "$@" -runs=0 "$seeds" > "$dir/coverage.log" 2>&1 || true
  edges=$(grep -oE 'INITED cov: [0-9]+' "$dir/coverage.log" | grep -oE '[0-9]+$' || echo '?')
  features=$(grep -oE 'INITED cov: [0-9]+ ft: [0-9]+' "$dir/coverage.log" | grep -oE '[0-9]+$' ||
             echo '?')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$h" "$fingerprint" \
    "$execs" "$cpu" "$edges" "$features" "$finds" >> "$ledger"
  total=$(ledger_total "$h" "$fingerprint")
  summary+=("$(printf '%-10s %12s %9s %9s %7s %9s %9s %12s' "$h" "$execs" \
    "$((execs / (took > 0 ? took : 1)))" "$(per_cpu_second "$execs" "$cpu")" \
    "$edges" "$features" "$finds" "$total")")
  [ "$finds" -eq 0 ] || failed+=("$h")
  echo "   $execs executions in ${took} s, corpus $(ls "$seeds" | wc -l) files, $finds finding(s);" \
       "$total executions on code $fingerprint without a finding in all"
}

failed=()
summary=()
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
  case "$mode" in
    regress) continue ;;
    campaign)
      campaign "$h" "$area" "$seeds" "$regressions" "$work" "$artifacts" "${options[@]}"
      continue ;;
  esac

  echo "== $h: $seconds s of fuzzing"
  log="build-fuzz/fuzz-$h.log"
  if ! { time "build-fuzz/fuzz/fuzz_$h" "${options[@]}" -max_total_time="$seconds" \
         "$work" "$regressions" "$seeds" > "$log" 2>&1; } 2> "build-fuzz/fuzz-$h.cpu"; then
    tail -n 40 "$log"
    failed+=("$h")
    continue
  fi
  execs=$(STAT=number_of_executed_units sum_stat "$log")
  cpu=$(cpu_seconds "build-fuzz/fuzz-$h.cpu")
  coverage=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo '? ?')
  read -r _ edges _ features <<< "$coverage"
  echo "   $execs executions in $cpu CPU-seconds: $(per_cpu_second "$execs" "$cpu") per CPU-second," \
       "$edges edges, $features features"
done

if [ ${#summary[@]} -gt 0 ]; then
  printf '\n%-10s %12s %9s %9s %7s %9s %9s %12s\n' harness executions exec/s exec/cpu-s edges \
    features findings 'clean total'
  printf '%s\n' "${summary[@]}"
fi
[ ${#failed[@]} -eq 0 ] || echo "fuzz: findings in ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
echo "fuzz: $((${#harnesses[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
