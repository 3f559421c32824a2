#!/usr/bin/env bash
# Start-up to the first painted frame of two builds of the player, run in
# turn under Xvfb on a disk without tracks, without a session bus and on a
# private one (dbus-run-session), and with the screen at 192 dpi:
#   desktop_bench.sh BEFORE/musicdisk AFTER/musicdisk [RUNS]
# Prints the median and the spread (lowest-highest) of RUNS starts (default
# 15) per build and setting, as wall time and as the player's own CPU time
# by then (which a busy machine disturbs much less). The media controls and
# the HiDPI scale must leave start-up unchanged within that spread.
set -euo pipefail
if [ -z "${DESKTOP_BENCH_PRIVATE_BUS:-}" ]; then
  exec env DESKTOP_BENCH_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
before=$(realpath "$1") after=$(realpath "$2") runs=${3:-15}
source "$(dirname "$0")/../../../tests/e2e/xvfb.sh"
start_work_and_xvfb 1920x1080
bus=$DBUS_SESSION_BUS_ADDRESS

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The scroller's top-left pixel is the bubble's cream once the first frame
# is on the screen; at scale 2 it lies at twice the place. Read from the
# root window, so that the reading costs the same at every scale.
first_frame() {
  local x=$1 y=$2
  import -window root -crop "1x1+$x+$y" \
    -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info: 2>/dev/null || true
}
# One start: milliseconds to the first painted frame. The window's place is
# known beforehand: centred on the 1920 by 1080 screen.
start_once() {
  local player=$1 scale=$2 start window='' x y
  x=$(((1920 / scale / 2 - 381 / 2 + 52) * scale))
  y=$(((1080 / scale / 2 - 463 / 2 + 121) * scale))
  start=$(now_ms)
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$player" > /dev/null 2>&1 &
  player_pid=$!
  until [ "$(first_frame "$x" "$y")" = "244,236,216" ]; do :; done
  local wall=$(($(now_ms) - start))
  echo "$wall $(awk '{print $14 + $15}' "/proc/$player_pid/stat") $hz" >&3
  kill "$player_pid"
  wait "$player_pid" 2> /dev/null || true
  player_pid=''
}
hz=$(getconf CLK_TCK)
# Lines of "wall-ms cpu-ticks ticks-per-second" in, one line of medians out.
summary() {
  local runs_file=$1
  local wall cpu
  wall=$(awk '{print $1}' "$runs_file" | sort -n |
    awk '{v[NR] = $1} END {printf "%4d ms (%d-%d)", v[int((NR + 1) / 2)], v[1], v[NR]}')
  cpu=$(awk '{print int($2 * 1000 / $3)}' "$runs_file" | sort -n |
    awk '{v[NR] = $1} END {printf "%3d ms (%d-%d), %d runs", v[int((NR + 1) / 2)], v[1], v[NR], NR}')
  echo "wall $wall, CPU $cpu"
}
# Runs both builds in turn, so that a change in the machine's load falls on both.
compare() {
  local what=$1 scale=$2 b a
  : > before.ms
  : > after.ms
  for _ in $(seq "$runs"); do
    start_once "$before" "$scale" 3>> before.ms
    start_once "$after" "$scale" 3>> after.ms
  done
  printf '%-26s before: %s\n' "$what" "$(summary before.ms)"
  printf '%-26s after:  %s\n' '' "$(summary after.ms)"
}

DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent compare "no session bus, 96 dpi" 1
DBUS_SESSION_BUS_ADDRESS=$bus compare "on a session bus, 96 dpi" 1
echo "Xft.dpi: 192" | xrdb -nocpp -merge
# The build before does not scale: its first frame is at the unscaled place.
: > before.ms
: > after.ms
for _ in $(seq "$runs"); do
  DBUS_SESSION_BUS_ADDRESS=$bus start_once "$before" 1 3>> before.ms
  DBUS_SESSION_BUS_ADDRESS=$bus start_once "$after" 2 3>> after.ms
done
printf '%-26s before: %s\n' "on a session bus, 192 dpi" "$(summary before.ms) (1x)"
printf '%-26s after:  %s\n' '' "$(summary after.ms) (2x)"
