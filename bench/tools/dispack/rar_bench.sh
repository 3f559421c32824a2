#!/usr/bin/env bash
# Builds rar_bench (Release, in build-bench-rar/) and runs it on inputs that
# Debian packages installed here, a few MB each:
#   text     licences and changelogs from /usr/share
#   exe      programs from /usr/bin
#   module   the demo disk's XM module, when a demo disk build holds one
#   pcm      16-bit stereo PCM decoded from an Ogg: a packaged one if there is
#            any, else the demo disk's, else a synthesized tune
# Targets: LZ decompression at least zlib's speed, audio at least 60 MB/s;
# dispack normal smaller than gzip -9 on text and programs and 20% smaller on
# PCM, at gzip -6's speed or better.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build-bench-rar"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_BUILD_DEMODISK=OFF > /dev/null
cmake --build "$build" --target rar_bench -j2 > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((6 * 1024 * 1024))

source "$root/bench/tools/dispack/bench_inputs.sh"
make_text_and_exe "$size"
inputs=("text=$work/text" "exe=$work/exe")

module=$(find "$root"/build*/ -name '*.xm' 2>/dev/null | head -1 || true)
if [ -n "$module" ]; then
  inputs+=("module=$module")
else
  echo "rar_bench.sh: no tracker module found (build the demo disk first); skipping module input"
fi

find_music
if [ -n "$ogg" ]; then
  inputs+=("pcm=$ogg")
else
  synthesize_tune "$work/pcm.wav"
  inputs+=("pcm=$work/pcm.wav")
fi

"$build/bench/rar_bench" "$work" "${inputs[@]}"
