#!/usr/bin/env bash
# Builds rar_bench (Release, in build-bench-rar/) and runs it on inputs that
# Debian packages installed here, a few MB each:
#   text     licences and changelogs from /usr/share
#   exe      programs from /usr/bin
#   module   the demo disk's XM module, when a demo disk build holds one
#   pcm      16-bit stereo PCM decoded from an Ogg: a packaged one if there is
#            any, else the demo disk's, else a synthesized tune
#   modules  real tracker modules (XM, IT, S3M, MOD) from Debian game-data
#            packages, fetched with apt-get download into a cache outside the
#            tree (MUSICDISK_BENCH_CACHE, default ~/.cache/musicdisk-bench)
# Usage: rar_bench.sh [--modules-only]. Run it under nice: the machine is shared.
# Targets: LZ decompression at least zlib's speed, audio at least 60 MB/s;
# dispack normal smaller than gzip -9 on text and programs and 20% smaller on
# PCM, at gzip -6's speed or better; on the modules -m normal no larger
# than gzip -9 on every file and at zlib level 6's speed in process or
# better, -m best no larger than zopfli on every file and at most 0.88 of
# it over all of them, and no slower than zopfli.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build-bench-rar"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_BUILD_DEMODISK=OFF > /dev/null
cmake --build "$build" --target rar_bench -j2 > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package:path-inside-the-package of each module. Packages found with
# apt-file search --regexp '\.(xm|it|s3m|mod)$'.
modules=(
  gemdropx:usr/share/games/gemdropx/sounds/2force.xm
  gemdropx:usr/share/games/gemdropx/sounds/hr_suds.xm
  gemdropx:usr/share/games/gemdropx/sounds/22drops.mod
  gemdropx:usr/share/games/gemdropx/sounds/citron.mod
  madbomber-data:usr/share/games/madbomber/music/bizjung.it
  madbomber-data:usr/share/games/madbomber/music/fdn-arab.s3m
  biniax2-data:usr/share/games/biniax2/music/biniax_common00.it
  njam-data:usr/share/games/njam/data/dali.xm
  njam-data:usr/share/games/njam/data/ritam.s3m
  bugsquish:usr/share/games/bugsquish/music/corpses.mod
  # Every other module these packages ship, and those of two more: pingus
  # (Impulse Tracker modules, most with their samples stored compressed, some
  # of a few KiB) and tecnoballz (ProTracker modules of 8-bit samples).
  bugsquish:usr/share/games/bugsquish/music/adventures.mod
  madbomber-data:usr/share/games/madbomber/music/astraltr.mod
  madbomber-data:usr/share/games/madbomber/music/gluppobe.mod
  madbomber-data:usr/share/games/madbomber/music/waterfal.mod
  njam-data:usr/share/games/njam/data/satisfy.xm
  biniax2-data:usr/share/games/biniax2/music/biniax_common01.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common02.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common03.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common04.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common05.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common06.it
  biniax2-data:usr/share/games/biniax2/music/biniax_common07.it
  pingus-data:usr/share/games/pingus/data/music/gd-cancn.it
  pingus-data:usr/share/games/pingus/data/music/gd-giirm.s3m
  pingus-data:usr/share/games/pingus/data/music/gd-ite.it
  pingus-data:usr/share/games/pingus/data/music/gd-matth.it
  pingus-data:usr/share/games/pingus/data/music/gd-myla.it
  pingus-data:usr/share/games/pingus/data/music/goin_march.it
  pingus-data:usr/share/games/pingus/data/music/pingus-1.it
  pingus-data:usr/share/games/pingus/data/music/pingus-2.it
  pingus-data:usr/share/games/pingus/data/music/pingus-3.it
  pingus-data:usr/share/games/pingus/data/music/pingus-4.it
  pingus-data:usr/share/games/pingus/data/music/pingus-5.it
  pingus-data:usr/share/games/pingus/data/music/pingus-6.it
  pingus-data:usr/share/games/pingus/data/music/pingus-7.it
  pingus-data:usr/share/games/pingus/data/music/pingus-8.it
  pingus-data:usr/share/games/pingus/data/music/pingus-9.it
  pingus-data:usr/share/games/pingus/data/music/rough_journey.it
  pingus-data:usr/share/games/pingus/data/music/sorcerer.it
  pingus-data:usr/share/games/pingus/data/music/success_1.it
  pingus-data:usr/share/games/pingus/data/music/success_2.it
  pingus-data:usr/share/games/pingus/data/music/the_big_march_in_space.it
  tecnoballz-data:usr/share/games/tecnoballz/musics/area1-game.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/area1-game2.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/area2-game.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/area3-game.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/area4-game.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/area5-game.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/fridge-in-space_from_reg-zbb.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/gardien-go.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/high-score.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/in-game-music-1_reg.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/mon-lapin_reg-zbb.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/over-theme.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/tecno-winn.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/tecnoballz.mod
  tecnoballz-data:usr/share/games/tecnoballz/musics/termigator_reg-zbb.mod
)
cache=${MUSICDISK_BENCH_CACHE:-$HOME/.cache/musicdisk-bench}
module_files=()
fetch_modules() {
  mkdir -p "$cache"
  local entry package path
  for entry in "${modules[@]}"; do
    package=${entry%%:*} path=${entry#*:}
    if [ ! -f "$cache/$package/$path" ]; then
      if ! ls "$cache"/"$package"_*.deb > /dev/null 2>&1; then
        (cd "$cache" && apt-get download "$package" > /dev/null 2>&1) || {
          echo "rar_bench.sh: cannot download $package; skipping its modules"; continue; }
      fi
      dpkg-deb -x "$(ls "$cache"/"$package"_*.deb | head -1)" "$cache/$package"
    fi
    [ -f "$cache/$package/$path" ] && module_files+=("$cache/$package/$path")
  done
}
fetch_modules
command -v zopfli > /dev/null || { echo "rar_bench.sh: zopfli missing (scripts/deps.sh)"; exit 1; }
if [ ${#module_files[@]} -gt 0 ]; then
  echo "== tracker modules"
  "$build/bench/rar_bench" --modules "$work" "${module_files[@]}"
fi
[ "${1:-}" = --modules-only ] && exit 0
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
