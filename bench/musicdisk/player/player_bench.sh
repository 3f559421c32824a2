#!/usr/bin/env bash
# Start-up to the first painted frame, and CPU while the scroller runs, of the
# real player under Xvfb on a disk without tracks (so nothing but the window
# works):
#   player_bench.sh BUILD/musicdisk
# Targets: first frame under 300 ms; idle CPU under 2% of a core.
set -euo pipefail
player=$(realpath "$1")
source "$(dirname "$0")/../../../tests/e2e/xvfb.sh"
start_work_and_xvfb

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The window's pixel at the scroller's top left, as ImageMagick prints it.
bubble_pixel() {
  import -window "$1" -crop 1x1+52+121 -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info: 2>/dev/null || true
}

start=$(now_ms)
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$player" > /dev/null 2>&1 &
player_pid=$!
window=''
until [ -n "$window" ]; do window=$(xdotool search --name 'QIB - Spindlewhirl!' 2>/dev/null | head -1 || true); done
mapped=$(now_ms)
until [ "$(bubble_pixel "$window")" = "244,236,216" ]; do :; done
painted=$(now_ms)
ticks() { awk '{print $14 + $15}' "/proc/$player_pid/stat"; }
hz=$(getconf CLK_TCK)
# On a busy machine the wall clock also counts waiting for a core (and the
# polling itself); the player's own CPU time until then tells them apart.
echo "start-up: window after $((mapped - start)) ms, first painted frame seen after $((painted - start)) ms" \
  "(target < 300), $(( $(ticks) * 1000 / hz )) ms of CPU by then"
sleep 1
before=$(ticks)
sleep 10
after=$(ticks)
echo "idle CPU while the scroller runs: $(( (after - before) * 1000 / hz / 10 / 10 )).$(( (after - before) * 1000 / hz / 10 % 10 ))% of a core (target < 2%)"
