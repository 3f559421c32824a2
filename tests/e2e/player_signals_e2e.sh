#!/usr/bin/env bash
# SIGTERM and SIGINT end the real player under Xvfb, whatever it is doing:
#   player_signals_e2e.sh MUSICDISK DISPACK MAKE_TONE PASSWORD
# - with no sound device, the start-up failure's box ("your soundcard suck!")
#   is up: the signal takes the box down (and the process that shows it) and
#   the player exits with 1, having said why on standard error;
# - while it plays: it closes as after Escape, with exit code 0.
# The box needs the fixed fonts of xfonts-base, which SDL's X11 box draws with.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4

source "$(dirname "$0")/xvfb.sh"
start_work_and_xvfb

# Top-level windows named "Error" (the box's default title), by id.
boxes() { xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Error".*/\1/p'; }
# Waits up to 10 s for the player to end; sets ended_status.
await_end() {
  for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player_pid" 2>/dev/null && fail "$1: still running 10 s after the signal"
  ended_status=0
  wait "$player_pid" || ended_status=$?
  player_pid=''
}

# --- the start-up failure's box, ended by each signal
for signal in TERM INT; do
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=no-such-driver env --default-signal=INT "$player" \
    > player.out 2> player.err &
  player_pid=$!
  for _ in $(seq 100); do [ -n "$(boxes)" ] && break; sleep 0.1; done
  [ -n "$(boxes)" ] || fail "SIG$signal: no message box appeared (are the xfonts-base fonts there?)"
  helpers=$(cat /proc/"$player_pid"/task/*/children 2>/dev/null || true)
  [ -n "$helpers" ] || fail "SIG$signal: the box has no process of its own"
  sleep 0.5  # the box waits for a click that never comes
  kill -"$signal" "$player_pid"
  await_end "SIG$signal with the box up"
  [ "$ended_status" -eq 1 ] || fail "SIG$signal with the box up: exit $ended_status, expected 1"
  for _ in $(seq 50); do [ -z "$(boxes)" ] && break; sleep 0.1; done
  [ -z "$(boxes)" ] || fail "SIG$signal: the box outlived the player"
  for helper in $helpers; do
    ! kill -0 "$helper" 2>/dev/null || fail "SIG$signal: the box's process $helper outlived the player"
  done
  [ "$(grep -c '^musicdisk: cannot open the audio output' player.err)" -eq 1 ] ||
    fail "SIG$signal: not one line with the reason on standard error: $(cat player.err)"
done

# --- while playing, ended by each signal as by a close request
"$make_tone" tone.ogg 5 440
"$dispack" pack -p "$password" file_id.dis qib-robot2.ogg=tone.ogg > /dev/null
for signal in TERM INT; do
  start_player "$player"
  kill -"$signal" "$player_pid"
  await_end "SIG$signal while playing"
  [ "$ended_status" -eq 0 ] || fail "SIG$signal while playing: exit $ended_status, expected 0"
  ! grep -q 'Error' player.err || fail "SIG$signal while playing: $(cat player.err)"
done
echo "player signals e2e: passed"
