#!/usr/bin/env bash
# Whole-process extraction speed, side by side on the same bytes in one run,
# as ratios: the peer's time over dispack's (above 1: dispack is faster).
# Each time is the median of interleaved runs of the process's CPU time (user
# + system), which a busy machine skews less than the wall clock.
#   LZ      25 MB of licences, changelogs and programs, packed -m best:
#           dispack extract -o - against libdeflate-gunzip -c and gzip -dc of
#           the same bytes gzipped -9                  goal >= 1.0x libdeflate
#   audio   16-bit stereo PCM of music (the demo disk's, or a packaged Ogg),
#           which dispack packs in audio mode: the same  goal >= 1.0x libdeflate
#   stored  64 MB stored and encrypted: dispack test against md5sum of the
#           same bytes, on each cipher path the processor has
#           (MUSICDISK_CPU=plain, avx2, avx512)         goal >= 0.5x md5sum
#                                                        on avx2 and avx512
#   track change to a 5 MB encrypted Ogg member: the player's own benchmark
#           (bench/musicdisk/player), in ms, on each cipher path: the wall
#           clock (the member is decrypted on a second thread as it is
#           decoded) and the whole process's CPU          goal < 40 ms
# Usage: extract_bench.sh [RUNS]   (default 7). Run it under nice.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
runs=${1:-7}
build="$root/build-bench-extract"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target dispack rar_bench demodisk player_bench -j2 > /dev/null
dispack="$build/dispack"
for tool in libdeflate-gunzip gzip md5sum; do
  command -v "$tool" > /dev/null || { echo "extract_bench.sh: $tool missing (scripts/deps.sh)" >&2; exit 1; }
done

# The cipher paths this processor has: AVX2, and AVX-512 with VBMI.
flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { for f in "$@"; do [[ " $flags " == *" $f "* ]] || return 1; done; }
paths=(plain)
has avx2 && paths+=(avx2)
has avx512f avx512bw avx512vbmi && paths+=(avx512)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/tools/dispack/bench_inputs.sh"
make_text_and_exe $((12 * 1024 * 1024))
cat "$work/text" "$work/exe" | head -c $((25 * 1000 * 1000)) > "$work/lz" || true
find_music
if [ -n "$ogg" ]; then
  "$build/bench/rar_bench" --decode "$ogg" "$work/audio"
else
  synthesize_tune "$work/audio"
fi
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/stored"

"$dispack" pack -m best "$work/lz.rar" "lz=$work/lz" > /dev/null
"$dispack" pack -m best "$work/audio.rar" "audio=$work/audio" > /dev/null
"$dispack" pack -m store -p bench "$work/stored.rar" "stored=$work/stored" > /dev/null
for name in lz audio; do gzip -9 -c "$work/$name" > "$work/$name.gz"; done
"$dispack" extract -o - "$work/lz.rar" lz | cmp - "$work/lz"
"$dispack" extract -o - "$work/audio.rar" audio | cmp - "$work/audio"
for path in "${paths[@]}"; do
  MUSICDISK_CPU=$path "$dispack" test -p bench "$work/stored.rar" > /dev/null
done

# CPU seconds of one run of the command, its output discarded.
cpu_time() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" > /dev/null 2> /dev/null; } 2>&1 )
  awk '{ print $1 + $2 }' <<< "$t"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Label and command of every contender, interleaved run by run.
labels=(lz.dispack lz.libdeflate lz.gzip audio.dispack audio.libdeflate audio.gzip stored.md5sum)
commands=(
  "$dispack extract -o - $work/lz.rar lz"
  "libdeflate-gunzip -c $work/lz.gz"
  "gzip -dc $work/lz.gz"
  "$dispack extract -o - $work/audio.rar audio"
  "libdeflate-gunzip -c $work/audio.gz"
  "gzip -dc $work/audio.gz"
  "md5sum $work/stored"
)
for path in "${paths[@]}"; do
  labels+=("stored.$path")
  commands+=("env MUSICDISK_CPU=$path $dispack test -p bench $work/stored.rar")
done
for ((run = 0; run < runs; run++)); do
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2086  # the commands are word lists by design
    cpu_time ${commands[$i]} >> "$work/${labels[$i]}.times"
  done
done
declare -A t
for label in "${labels[@]}"; do t[$label]=$(median "$work/$label.times"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
mb_s() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.0f MB/s", n / s / 1e6 }'; }
size() { stat -c %s "$1"; }

echo "== whole-process extraction, median CPU time of $runs interleaved runs"
printf '%-7s %-14s %-14s %-14s %s\n' work dispack libdeflate 'gzip -dc' 'ratio (goal)'
for name in lz audio; do
  n=$(size "$work/$name")
  printf '%-7s %-14s %-14s %-14s %s vs libdeflate (%s), %s vs gzip\n' "$name" \
    "$(mb_s "${t[$name.dispack]}" "$n")" "$(mb_s "${t[$name.libdeflate]}" "$n")" \
    "$(mb_s "${t[$name.gzip]}" "$n")" "$(ratio "${t[$name.libdeflate]}" "${t[$name.dispack]}")" \
    '>= 1.0x' \
    "$(ratio "${t[$name.gzip]}" "${t[$name.dispack]}")"
done
n=$(size "$work/stored")
echo "stored, dispack test on each cipher path (MUSICDISK_CPU) against md5sum" \
  "$(mb_s "${t[stored.md5sum]}" "$n"):"
for path in plain avx2 avx512; do
  if [[ " ${paths[*]} " != *" $path "* ]]; then
    printf '  %-7s not on this processor\n' "$path"
    continue
  fi
  printf '  %-7s %-14s %s vs md5sum%s\n' "$path" "$(mb_s "${t[stored.$path]}" "$n")" \
    "$(ratio "${t[stored.md5sum]}" "${t[stored.$path]}")" "$([ "$path" = plain ] || echo ' (>= 0.5x)')"
done
echo "(lz: $(size "$work/lz") bytes, $(size "$work/lz.rar") packed, $(size "$work/lz.gz") gzipped;" \
  "audio: $(size "$work/audio") bytes, $(size "$work/audio.rar") packed, $(size "$work/audio.gz") gzipped)"

echo "== track change to a 5 MB encrypted member, on each cipher path (goal < 40 ms):" \
  "Time is the wall clock, CPU the whole process's"
"$build/obj/bench/musicdisk/player/player_bench" --benchmark_filter='BM_(LoadTrack|TrackChange)' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '_median|^-|Benchmark' || true
