#!/usr/bin/env bash
# A disk with artwork of its own, from an empty folder to a player that
# shows it, as an author makes one:
#   artwork_e2e.sh SOURCE_DIR MAKE_TONE PASSWORD
# The test draws the artwork (ImageMagick, without antialiasing so that the
# pictures keep a handful of colours) and makes two tones as the tracks. A
# button placed off the artwork stops the configuration at the manifest's
# line; moved onto it, the same build tree builds the player, which
# disk_e2e.sh then plays: title, the lit next button, the tracks in order,
# the credits in the artwork's scroller window, the outline leaving the
# artwork's black corner out, Escape.
set -euo pipefail
source_dir=$(realpath "$1") make_tone=$2 password=$3
jobs=$(nproc)

work=$(mktemp -d /tmp/artwork_e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p disk/art disk/music
"$make_tone" disk/music/eins.ogg 20 440
"$make_tone" disk/music/zwei.ogg 20 660
# A blue panel on black with a cream screen for the credits and two round
# buttons, each with a black pupil that the panel encloses.
convert -size 260x200 xc:black +antialias \
  -fill '#3060a0' -draw 'roundrectangle 10,10 249,189 20,20' \
  -fill '#f0e0a0' -draw 'rectangle 20,40 114,154' \
  -fill '#c03030' -draw 'circle 160,60 160,72' -fill '#30c030' -draw 'circle 210,60 210,72' \
  -fill black -draw 'circle 160,60 160,63' -draw 'circle 210,60 210,63' PNG8:disk/art/panel.png
for lit in 'prev:#ffe040' 'next:#40ffe0'; do
  convert -size 24x24 xc:'#3060a0' +antialias -fill "${lit#*:}" -draw 'circle 12,12 12,24' \
    PNG8:"disk/art/${lit%%:*}-lit.png"
done
printf '# Bilder\n\nvon Zoë und Jürgen\n\n# Danke\n\nfürs Zuhören\n' > disk/credits.txt
manifest() {  # the next button's box
  cat > disk/disk.toml <<EOF
id = "bilder"
title = "Bilder – ein Test"
authors = ["Zoë"]
credits = "credits.txt"

[[tracks]]
file = "music/eins.ogg"

[[tracks]]
file = "music/zwei.ogg"

[artwork]
background = "art/panel.png"
highlights = ["art/prev-lit.png", "art/next-lit.png"]
buttons = [[148, 48, 172, 72], $1]
scroller = [25, 45, 105, 135]
EOF
}

configure() {
  cmake -S "$source_dir" -B tree -DCMAKE_BUILD_TYPE=Release -DMUSICDISK_DISK="$work/disk" \
    -DARCHIVE_PASSWORD="$password" -DMUSICDISK_BUILD_DEMODISK=OFF \
    -DMUSICDISK_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF > configure.log 2>&1
}

# Off the artwork: its right part lies on the black around the panel.
manifest '[238, 48, 258, 72]'
! configure || fail "a button off the artwork was configured"
# CMake wraps the message's lines at spaces.
tr -s ' \n' ' ' < configure.log |
  grep -q "$work/disk/disk.toml:15: button 2 \[238, 48, 258, 72\] is not on the artwork" ||
  fail "no fault at the button's line: $(cat configure.log)"
[ ! -e tree/generated/disk/disk.cmake ] || fail "a broken folder left the disk's values"

manifest '[198, 48, 222, 72]'
configure || fail "the artwork's disk does not configure: $(tail -20 configure.log)"
cmake --build tree -j "$jobs" --target musicdisk disk > build.log 2>&1 ||
  fail "the artwork's disk does not build: $(tail -30 build.log)"

bash "$source_dir/tests/e2e/disk_e2e.sh" --outside 2,2 "$work/tree/musicdisk" \
  "$work/tree/disk/file_id.dis" 198,48,222,72 25,45,105,135 "Bilder – ein Test" eins.ogg zwei.ogg
echo "artwork_e2e: a disk with artwork configures, builds and plays"
