#!/usr/bin/env bash
# Two builds of dispack side by side on the same bytes in one run, for a
# change that must not make anything slower: each time is the median CPU
# time (user + system) of interleaved runs, and the ratio is the old build's
# time over the new one's (above 1: the new build is faster).
#   extract lz     25 MB of licences, changelogs and programs, packed -m best
#   extract audio  16-bit stereo PCM of music, packed -m best (audio mode)
#   test stored    64 MB stored and encrypted, on each cipher path
#   pack normal    4 MB of the same text and programs, -m normal
#   pack best      4 MB of the same, and 4 MB of the PCM, -m best
# The archives both builds read are made by the new one; the packed sizes of
# both builds are printed beside the times.
# Usage: builds_bench.sh OLD/dispack NEW/dispack [RUNS]   (default 5). Run it
# under nice: the machine is shared.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
[ $# -ge 2 ] || { echo "usage: builds_bench.sh OLD/dispack NEW/dispack [RUNS]" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/tools/dispack/bench_inputs.sh"
make_text_and_exe $((12 * 1024 * 1024))
cat "$work/text" "$work/exe" | head -c $((25 * 1000 * 1000)) > "$work/lz" || true
{ head -c $((2 * 1024 * 1024)) "$work/text"; head -c $((2 * 1024 * 1024)) "$work/exe"; } > "$work/small"
find_music
# The new build's rar_bench, when it has one, decodes the Ogg.
rar_bench="$(dirname "$new")/bench/rar_bench"
if [ -n "$ogg" ] && [ -x "$rar_bench" ]; then
  "$rar_bench" --decode "$ogg" "$work/audio"
else
  synthesize_tune "$work/audio"
fi
head -c $((4 * 1024 * 1024)) "$work/audio" > "$work/small-audio"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/stored"

"$new" pack -q -m best "$work/lz.rar" "lz=$work/lz"
"$new" pack -q -m best "$work/audio.rar" "audio=$work/audio"
"$new" pack -q -m store -p bench "$work/stored.rar" "stored=$work/stored"

flags=$(grep -m1 '^flags' /proc/cpuinfo)
has() { for f in "$@"; do [[ " $flags " == *" $f "* ]] || return 1; done; }
paths=(plain)
has avx2 && paths+=(avx2)
has avx512f avx512bw avx512vbmi && paths+=(avx512)

labels=(extract-lz extract-audio)
commands=("extract -o - $work/lz.rar lz" "extract -o - $work/audio.rar audio")
for path in "${paths[@]}"; do
  labels+=("test-stored-$path")
  commands+=("test -p bench $work/stored.rar")
done
labels+=(pack-normal pack-best pack-best-audio)
commands+=("pack -q -f -m normal $work/out.rar small=$work/small"
           "pack -q -f -m best $work/out.rar small=$work/small"
           "pack -q -f -m best $work/out.rar audio=$work/small-audio")

cpu_time() {
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" > /dev/null 2> /dev/null; } 2>&1 )
  awk '{ print $1 + $2 }' <<< "$t"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cpu_for() { [[ "$1" == test-stored-* ]] && echo "${1#test-stored-}" || echo ""; }

for ((run = 0; run < runs; run++)); do
  for i in "${!labels[@]}"; do
    path=$(cpu_for "${labels[$i]}")
    for build in old new; do
      # shellcheck disable=SC2086  # the commands are word lists by design
      if [ -n "$path" ]; then
        cpu_time env MUSICDISK_CPU="$path" "${!build}" ${commands[$i]} >> "$work/${labels[$i]}.$build"
      else
        cpu_time "${!build}" ${commands[$i]} >> "$work/${labels[$i]}.$build"
      fi
    done
  done
done

packed_size() {
  "$1" pack -q -f -m "$2" "$work/size.rar" "x=$3" && stat -c %s "$work/size.rar"
}
echo "== dispack, old build against new, median CPU seconds of $runs interleaved runs"
printf '%-18s %-10s %-10s %s\n' work old new 'old/new'
for label in "${labels[@]}"; do
  a=$(median "$work/$label.old")
  b=$(median "$work/$label.new")
  printf '%-18s %-10s %-10s %s\n' "$label" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2fx", a / b }')"
done
echo "== packed sizes (old, new)"
for level in normal best; do
  echo "  small -m $level: $(packed_size "$old" $level "$work/small") $(packed_size "$new" $level "$work/small")"
done
echo "  audio -m best: $(packed_size "$old" best "$work/small-audio") $(packed_size "$new" best "$work/small-audio")"
