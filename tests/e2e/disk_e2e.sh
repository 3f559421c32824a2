#!/usr/bin/env bash
# The player built with a disk folder (MUSICDISK_DISK), under Xvfb, on the
# archive the build packed from that folder:
#   disk_e2e.sh [--outside X,Y] MUSICDISK ARCHIVE NEXT_BUTTON SCROLLER TITLE NAME...
# NEXT_BUTTON and SCROLLER are boxes "left,top,right,bottom" in the window
# (the robot's, or where the disk's artwork puts them); --outside names a
# point of the window that its outline leaves out (black in the artwork).
# Checks the window's title, that the next button lights up under the
# pointer and walks the tracks in the manifest's order (in the archive
# reader's log) and back to the first, that the credits scroll into the
# scroller window, that the outline leaves the point out, and Escape with
# exit code 0.
set -euo pipefail
outside=''
if [ "$1" = --outside ]; then
  outside=$2
  shift 2
fi
player=$1 archive=$2 title=$5
IFS=, read -r next_left next_top next_right next_bottom <<< "$3"
IFS=, read -r scroll_left scroll_top scroll_right scroll_bottom <<< "$4"
shift 5
names=("$@")

source "$(dirname "$0")/xvfb.sh"
start_work_and_xvfb
cp "$archive" file_id.dis

# The reader's log goes to a fixed path: the player gets a private mount.
log=$work/debug_unrar.txt
: > "$log"
[ -e /tmp/debug_unrar.txt ] || : > /tmp/debug_unrar.txt
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
  unshare --mount sh -c 'mount --bind "$0" "$1" && exec "$2"' "$log" /tmp/debug_unrar.txt \
  "$player" > player.out 2> player.err &
player_pid=$!
window=$(timeout 10 xdotool search --sync --pid "$player_pid" | head -1) || fail "no window"
[ "$(xdotool getwindowname "$window")" = "$title" ] ||
  fail "window title '$(xdotool getwindowname "$window")', not '$title'"

eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 0.5  # the first frame
# The window's pixels in a box "WxH+X+Y" of the screen, as a picture.
crop() { import -window root -crop "$1" +repage "$2"; }
next_box=$((next_right - next_left))x$((next_bottom - next_top))+$((X + next_left))+$((Y + next_top))
next_x=$((X + (next_left + next_right) / 2)) next_y=$((Y + (next_top + next_bottom) / 2))

if [ -n "$outside" ]; then
  IFS=, read -r out_x out_y <<< "$outside"
  # The root's weave shows there: two colours, never the window's one.
  crop "4x4+$((X + out_x))+$((Y + out_y))" outside.png
  [ "$(convert outside.png -format %k info:)" -ge 2 ] ||
    fail "the window covers $outside, which its outline leaves out"
fi

# The next button lights up under the pointer.
crop "$next_box" unlit.png
xdotool mousemove "$next_x" "$next_y"
sleep 0.5
crop "$next_box" lit.png
[ "$(compare -metric AE unlit.png lit.png null: 2>&1 || true)" != 0 ] ||
  fail "the next button ($3) does not light up under the pointer"
xdotool mousemove 0 0

# The next button once a track, and once more to wrap to the first.
for _ in "${names[@]}"; do
  sleep 0.5
  xdotool mousemove "$next_x" "$next_y" sleep 0.2 click 1 sleep 0.2 mousemove 0 0
done
sleep 1
mapfile -t played < <(grep -a -o 'Extracting >[^<]*<' "$log" | sed 's/^Extracting >//; s/<$//')
expected=("${names[@]}" "${names[0]}")
[ "${played[*]}" = "${expected[*]}" ] ||
  fail "tracks played: ${played[*]}; the manifest's order: ${expected[*]}"

# By now the first card has risen into the scroller window: pixels of
# another colour than the strip's ground, whatever the ground and the ink.
crop "$((scroll_right - scroll_left))x$((scroll_bottom - scroll_top))+$((X + scroll_left))+$((Y + scroll_top))" \
  scroller.png
ink=$(convert scroller.png -format %c histogram:info:- |
  awk '{n = $1 + 0; total += n; if (n > most) most = n} END {print total - most}')
[ "$ink" -gt 20 ] || fail "no credits in the scroller window ($ink pixels of ink)"

xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$player_pid" || status=$?
player_pid=''
[ "$status" -eq 0 ] || fail "exit status $status after Escape"
echo "disk_e2e: '$title', ${#names[@]} tracks in order, credits, Escape: ok"
