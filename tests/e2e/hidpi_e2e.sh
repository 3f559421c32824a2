#!/usr/bin/env bash
# The real player on a HiDPI screen under Xvfb (1920x1080):
#   hidpi_e2e.sh MUSICDISK DISPACK MAKE_TONE PASSWORD
# With "Xft.dpi: 192" (set with xrdb, as desktops do) the window is 762 by
# 926, centred; the outline, the bubble, hover and both eyes, and the drag
# work at that scale, and every program pixel is a crisp 2 by 2 square.
# GDK_SCALE=2 without the resource does the same.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4

source "$(dirname "$0")/xvfb.sh"
start_work_and_xvfb 1920x1080

"$make_tone" tone.ogg 30 440
"$dispack" pack -p "$password" file_id.dis qib-robot2.ogg=tone.ogg qib-robot47.ogg=tone.ogg \
  qib-siner.xm=tone.ogg > /dev/null

shot() { import -window root "$1"; }
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}
differing() {
  convert "$1" -crop "$3$4" +repage a.png
  convert "$2" -crop "$3$4" +repage b.png
  compare -metric AE a.png b.png null: 2>&1 || true
}
geometry() {
  xdotool getwindowgeometry "$window" |
    sed -n 's/.*Position: \([0-9-]*,[0-9-]*\).*/\1/p; s/.*Geometry: \([0-9]*x[0-9]*\).*/\1/p' |
    tr '\n' ' '
}
asked() { grep -o '>qib-[^<]*<' "$log" | tr -d '<>' | tr '\n' ' '; }

# The screen is 960 by 540 of the program's pixels: the window's top left
# is (960/2 - 381/2, 540/2 - 463/2) = (290, 39) of them, (580, 78) on the screen.
echo "Xft.dpi: 192" | xrdb -nocpp -merge
start_player "$player"
expect "580,78 762x926 " geometry
x0=580 y0=78
at() { echo $((x0 + 2 * $1)) $((y0 + 2 * $2)); }

first_frame() {
  shot early.png
  pixel early.png $(at 52 121)
}
expect "244,236,216" first_frame
colours=$(convert early.png -crop "16x16+$((x0 + 2 * 370))+$((y0 + 2 * 200))" -format %k info:)
[ "$colours" -ge 2 ] || fail "no root window beside the outline ($colours colour)"
# Crisp: halving a piece of the picture by sampling and doubling it again
# gives the same piece only if each program pixel is a 2 by 2 square. The
# pieces: the speech bubble around the scroller and the left eye, both
# inside the outline (outside it the root's weave shows).
crisp() {
  convert early.png -crop "$1" +repage piece.png
  convert piece.png -sample 50% -sample 200% resampled.png
  local blurred
  blurred=$(compare -metric AE piece.png resampled.png null: 2>&1 || true)
  [ "$blurred" = "0" ] || fail "$blurred screen pixels of $1 are not part of a 2 by 2 square"
}
crisp "160x220+$((x0 + 2 * 41))+$((y0 + 2 * 110))"
crisp "32x36+$((x0 + 2 * 134))+$((y0 + 2 * 59))"

# Hover and press the left eye (previous), then the right eye twice.
xdotool mousemove $(at 141 67)
lit() {
  shot hover.png
  [ "$(differing early.png hover.png 34x38 "+$((x0 + 268))+$((y0 + 118))")" -gt 0 ] && echo lit
}
expect lit lit
xdotool click 1
expect "qib-robot2.ogg qib-robot47.ogg " asked
xdotool mousemove $(at 180 70) click 1
expect "qib-robot2.ogg qib-robot47.ogg qib-robot2.ogg " asked
# Beside the eye, inside the outline: a drag, not a press.
xdotool mousemove $(at 80 160) mousedown 1
for _ in $(seq 10); do xdotool mousemove_relative -- 5 4; sleep 0.05; done
xdotool mouseup 1
expect "$((x0 + 50)),$((y0 + 40)) 762x926 " geometry
[ "$(asked)" = "qib-robot2.ogg qib-robot47.ogg qib-robot2.ogg " ] || fail "the drag changed tracks"
quit_player
[ "$quit_status" -eq 0 ] || fail "exit code $quit_status after Escape"

# GDK_SCALE alone.
xrdb -remove
GDK_SCALE=2 start_player "$player"
expect "580,78 762x926 " geometry
quit_player
echo "hidpi e2e: passed"
