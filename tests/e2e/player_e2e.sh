#!/usr/bin/env bash
# The real player under Xvfb on a test disk packed by dispack, its audio
# going to a file through SDL's disk driver:
#   player_e2e.sh MUSICDISK DISPACK MAKE_TONE PASSWORD
# Checks the centred, shaped window with its cream bubble, the moving
# credits, hover and both eyes (in the archive reader's log), a drag, Escape
# with exit code 0, and audio that is not silence.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4

title='QIB - Spindlewhirl!'
source "$(dirname "$0")/xvfb.sh"
start_work_and_xvfb

# The disk: a long tone as the first, previous and next-but-one track, and a
# module that is not one, which the player must refuse with its error line.
"$make_tone" tone.ogg 60 440
printf 'not a tracker module' > siner.xm
"$dispack" pack -p "$password" file_id.dis qib-robot2.ogg=tone.ogg qib-siner.xm=siner.xm \
  qib-robot47.ogg=tone.ogg > /dev/null

start_player "$player"

shot() { import -window root "$1"; }
# One pixel of a screenshot as "r,g,b".
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}
# Number of differing pixels in one rectangle of two screenshots.
differing() {
  local size=$3 at=$4
  convert "$1" -crop "$size$at" +repage a.png
  convert "$2" -crop "$size$at" +repage b.png
  compare -metric AE a.png b.png null: 2>&1 || true
}
position() { xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }

# Centred on 1024 by 768: (1024/2 - 381/2, 768/2 - 463/2).
[ "$(position)" = "322,153" ] || fail "window at $(position), not 322,153"
x0=322 y0=153

shot early.png
# The scroller's top row is still the bubble's cream: the strip rises from below.
[ "$(pixel early.png $((x0 + 52)) $((y0 + 121)))" = "244,236,216" ] ||
  fail "no cream bubble at the scroller's top: $(pixel early.png $((x0 + 52)) $((y0 + 121)))"
# Window columns 366 to 380 lie outside the outline: the root's weave shows.
colours=$(convert early.png -crop "8x8+$((x0 + 370))+$((y0 + 200))" -format %k info:)
[ "$colours" -ge 2 ] || fail "no root window beside the outline ($colours colour)"

sleep 3
shot later.png
moved=$(differing early.png later.png 60x90 "+$((x0 + 51))+$((y0 + 120))")
[ "$moved" -gt 0 ] || fail "the credits did not move"

# Hover over the left eye: its highlight is drawn.
xdotool mousemove $((x0 + 141)) $((y0 + 67))
sleep 0.5
shot hover.png
lit=$(differing later.png hover.png 17x19 "+$((x0 + 134))+$((y0 + 59))")
[ "$lit" -gt 0 ] || fail "no highlight on the hovered eye"

# Left eye: previous track (5); right eye twice: track 0, then the module.
xdotool click 1
sleep 1
xdotool mousemove $((x0 + 180)) $((y0 + 70)) click 1
sleep 1
xdotool click 1
sleep 1
asked=$(grep -o '>qib-[^<]*<' "$log" | tr -d '<>' | tr '\n' ' ')
[ "$asked" = "qib-robot2.ogg qib-robot47.ogg qib-robot2.ogg qib-siner.xm " ] ||
  fail "tracks asked from the archive: $asked"
[ "$(grep -c 'Extracted' "$log")" -eq 4 ] || fail "not every track was extracted: $(cat "$log")"
grep -q '^load failed with errorcode [0-9-]*$' player.out || fail "no error line for the refused module"

# Drag from the artwork (the credits area, which is not a button).
xdotool mousemove $((x0 + 80)) $((y0 + 160)) mousedown 1
for _ in $(seq 10); do xdotool mousemove_relative -- 5 4; sleep 0.05; done
xdotool mouseup 1
sleep 0.5
[ "$(position)" = "$((x0 + 50)),$((y0 + 40))" ] || fail "after the drag the window is at $(position)"

quit_player
[ "$quit_status" -eq 0 ] || fail "exit code $quit_status after Escape"

audible=$(tr -d '\000' < audio.raw | wc -c)
[ "$audible" -gt 100000 ] || fail "the captured audio is silence ($audible nonzero bytes)"
echo "player e2e: passed"
