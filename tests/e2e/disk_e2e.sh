#!/usr/bin/env bash
# The player built with a disk folder (MUSICDISK_DISK), under Xvfb, on the
# archive the build packed from that folder:
#   disk_e2e.sh MUSICDISK ARCHIVE TITLE NAME...
# Checks the window's title, that the right eye walks the tracks in the
# manifest's order (in the archive reader's log) and back to the first,
# that the credits scroll into the bubble, and Escape with exit code 0.
set -euo pipefail
player=$1 archive=$2 title=$3
shift 3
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

# The right eye (skin_layout.h: button 1 is 175,62 to 187,78), once a track
# and once more to wrap to the first.
eval "$(xdotool getwindowgeometry --shell "$window")"
for _ in "${names[@]}"; do
  sleep 0.5
  xdotool mousemove $((X + 181)) $((Y + 70)) sleep 0.2 click 1 sleep 0.2 mousemove 0 0
done
sleep 1
mapfile -t played < <(grep -a -o 'Extracting >[^<]*<' "$log" | sed 's/^Extracting >//; s/<$//')
expected=("${names[@]}" "${names[0]}")
[ "${played[*]}" = "${expected[*]}" ] ||
  fail "tracks played: ${played[*]}; the manifest's order: ${expected[*]}"

# By now the first card has risen into the scroller window (51,120 to 111,210).
import -window root -crop 60x90+$((X + 51))+$((Y + 120)) +repage bubble.png
ink=$(convert bubble.png -threshold 30% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
[ "$ink" -gt 20 ] || fail "no credits in the bubble ($ink dark pixels)"

xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$player_pid" || status=$?
player_pid=''
[ "$status" -eq 0 ] || fail "exit status $status after Escape"
echo "disk_e2e: '$title', ${#names[@]} tracks in order, credits, Escape: ok"
