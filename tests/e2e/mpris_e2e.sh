#!/usr/bin/env bash
# The real player in the desktop's media controls: under Xvfb, on a private
# session bus (dbus-run-session), driven by playerctl, its audio going to a
# file through SDL's disk driver:
#   mpris_e2e.sh MUSICDISK DISPACK MAKE_TONE PASSWORD
# Checks that playerctl finds the player; next and previous change the track
# as the eyes do (in the archive reader's log); the title follows changes
# made by an eye, by playerctl and by a track's end; pause is silence and
# play goes on at the very frame where it stopped; the status; 200 nexts
# racing track ends; Quit with exit code 0; and, without a bus, a player
# that starts and plays as before.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4

if [ -z "${MPRIS_E2E_PRIVATE_BUS:-}" ]; then
  exec env MPRIS_E2E_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi

source "$(dirname "$0")/xvfb.sh"
start_work_and_xvfb
ctl() { timeout 10 playerctl -p musicdisk "$@"; }
# A method call that waits for its answer; lighter than playerctl.
call() {
  timeout 10 dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.musicdisk \
    /org/mpris/MediaPlayer2 "$1" > /dev/null
}
asked() { grep -o '>qib-[^<]*<' "$log" | tr -d '<>'; }

# The disk. Track 0 is a counter: each frame's left and right samples spell
# its own number, so the captured audio shows whether a pause lost or
# repeated a single frame. Tracks 2 to 5 are a fifth of a second each, so
# they end all the time; track 1 is a module the player refuses (silent, no end).
python3 - <<'EOF'
import struct, wave
frames = 44100 * 12
with wave.open("counter.wav", "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", 1000 + n % 30000, 1000 + n // 30000)
                           for n in range(frames)))
EOF
"$make_tone" short.ogg 0.2 660
printf 'not a tracker module' > siner.xm
"$dispack" pack -m store -p "$password" file_id.dis qib-robot2.ogg=counter.wav \
  qib-siner.xm=siner.xm qib-robot1.ogg=short.ogg qib-robot3.ogg=short.ogg \
  qib-robot4.ogg=short.ogg qib-robot47.ogg=short.ogg > /dev/null

start_player "$player"
expect musicdisk playerctl -l
expect Playing ctl status
expect "Robot 2 - Boot Sequence" ctl metadata title
[ "$(ctl metadata xesam:album)" = "QIB - Spindlewhirl!" ] || fail "album: $(ctl metadata xesam:album)"
[ "$(ctl metadata xesam:artist)" = "musicdisk" ] || fail "artist: $(ctl metadata xesam:artist)"
[ "$(ctl metadata mpris:length)" = "12000000" ] || fail "length: $(ctl metadata mpris:length)"

# Pause and play: silence between them, then the counter goes on.
sleep 1
ctl pause
expect Paused ctl status
sleep 1.5
ctl play
expect Playing ctl status
sleep 1
heard=$(stat -c %s audio.raw)

# An eye, then playerctl both ways: the same track changes.
x0=322 y0=153
xdotool mousemove $((x0 + 180)) $((y0 + 70)) click 1
expect Siner ctl metadata title
ctl previous
expect "Robot 2 - Boot Sequence" ctl metadata title
ctl next
expect Siner ctl metadata title
# From the module on: tracks 2 to 5 play through by themselves, back to 0.
ctl next
expect "Robot 2 - Boot Sequence" ctl metadata title
want="qib-robot2.ogg qib-siner.xm qib-robot2.ogg qib-siner.xm qib-robot1.ogg qib-robot3.ogg"
want="$want qib-robot4.ogg qib-robot47.ogg qib-robot2.ogg"
[ "$(asked | tr '\n' ' ')" = "$want " ] || fail "tracks asked: $(asked | tr '\n' ' ')"

# The counter around the pause, from the audio captured before the eye.
python3 - "$heard" <<'EOF' || fail "the pause lost or repeated audio"
import struct, sys
data = open("audio.raw", "rb").read()[: int(sys.argv[1]) // 4 * 4]
samples = struct.unpack("<%dh" % (len(data) // 2), data)
frames = list(zip(samples[0::2], samples[1::2]))
# The mixer turns a 16-bit value v >= 1 into v - 1.
numbers = [(r + 1 - 1000) * 30000 + (l + 1 - 1000) for l, r in frames if (l, r) != (0, 0)]
first = next(i for i, f in enumerate(frames) if f != (0, 0))
last = max(i for i, f in enumerate(frames) if f != (0, 0))
silent = sum(1 for f in frames[first:last] if f == (0, 0))
print("counter frames %d, silent frames inside %d" % (len(numbers), silent))
assert numbers[0] == 0, numbers[0]
assert all(b - a == 1 for a, b in zip(numbers, numbers[1:])), "a frame was lost or repeated"
assert silent > 44100, "no silence while paused"
assert len(numbers) > 44100, "too little audio"
EOF

# 200 nexts racing the track ends: every call is answered, every change
# goes one track on, none is lost, and the player still answers.
before=$(asked | wc -l)
senders=()
for _ in 1 2 3 4; do
  (for _ in $(seq 50); do call org.mpris.MediaPlayer2.Player.Next; done) &
  senders+=($!)
done
for sender in "${senders[@]}"; do wait "$sender" || fail "a Next was not answered"; done
expect Playing ctl status
for _ in $(seq 50); do
  count=$(asked | wc -l)
  sleep 0.2
  [ "$(asked | wc -l)" -eq "$count" ] && break
done
changes=$(($(asked | wc -l) - before))
[ "$changes" -ge 200 ] || fail "only $changes track changes after 200 nexts"
python3 - "$log" <<'EOF' || fail "a track change skipped a track or was lost"
import re, sys
order = ["qib-robot2.ogg", "qib-siner.xm", "qib-robot1.ogg", "qib-robot3.ogg",
         "qib-robot4.ogg", "qib-robot47.ogg"]
asked = re.findall(r">(qib-[^<]*)<", open(sys.argv[1]).read())
steps = [(order.index(b) - order.index(a)) % 6 for a, b in zip(asked[8:], asked[9:])]
assert all(s == 1 for s in steps), steps
EOF
titles=("Robot 2 - Boot Sequence" "Siner" "Robot 1 - Tin Heart" "Robot 3 - Servo Shuffle"
  "Robot 4 - Circuit Lullaby" "Robot 47 - Last Transmission")
order=(qib-robot2.ogg qib-siner.xm qib-robot1.ogg qib-robot3.ogg qib-robot4.ogg qib-robot47.ogg)
last=$(asked | tail -1)
for i in "${!order[@]}"; do [ "${order[$i]}" = "$last" ] && expect "${titles[$i]}" ctl metadata title; done

# Quit, as Escape (playerctl 2.4 has no quit command).
call org.mpris.MediaPlayer2.Quit || fail "Quit was not answered"
for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$player_pid" || status=$?
player_pid=''
[ "$status" -eq 0 ] || fail "exit code $status after Quit"

# No session bus at all: the player starts and plays as before.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent start_player "$player"
sleep 1
quit_player
[ "$quit_status" -eq 0 ] || fail "exit code $quit_status without a bus"
audible=$(tr -d '\000' < audio.raw | wc -c)
[ "$audible" -gt 100000 ] || fail "without a bus the captured audio is silence"
! grep -qi 'dbus\|mpris\|GLib' player.err || fail "the player complained without a bus: $(cat player.err)"
echo "mpris e2e: passed"
