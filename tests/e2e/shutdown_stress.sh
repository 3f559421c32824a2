#!/usr/bin/env bash
# The player ended at random moments by SIGTERM and the loss of its X server
# together (as at the end of a desktop session), or by either alone:
#   shutdown_stress.sh MUSICDISK DISPACK MAKE_TONE PASSWORD ROUNDS
# Each round starts a private Xvfb and the player on a disk of short tracks,
# so that track ends (a track change on the audio library's thread), track
# loads and paints keep happening; then, a random 0 to 1.5 s after the
# player has set up its signal handling (start-up included), it ends them. Every round must end within seconds
# with status 0 (a close request) or 1 (the display was lost, or was gone
# before the window opened), never by a signal (a crash, an abort), and with
# no sanitizer report. Under the sanitizers leaks are not looked for: a
# player that loses its display ends without freeing anything, on purpose.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4 rounds=$5

work=$(mktemp -d /tmp/shutdown_stress.XXXXXX)
xvfb_pid='' player_pid=''
cleanup() {
  for pid in $player_pid $xvfb_pid; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "FAIL: round $round ($mode after ${delay_ms} ms): $*" >&2
  for f in player.out player.err; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -40 "$work/$f" >&2; }
  done
  exit 1
}

# Tracks of a fraction of a second: track ends come every few hundred ms.
"$make_tone" short.ogg 0.3 440
"$make_tone" longer.ogg 0.7 660 noise
printf 'not a tracker module' > siner.xm
"$dispack" pack -p "$password" file_id.dis qib-robot2.ogg=short.ogg qib-siner.xm=siner.xm \
  qib-robot1.ogg=longer.ogg qib-robot3.ogg=short.ogg qib-robot4.ogg=longer.ogg \
  qib-robot47.ogg=short.ogg > /dev/null

# The archive reader logs to a fixed place other programs may use at the
# same time: each player gets a private mount of $work/debug_unrar.txt there.
fixed_log=/tmp/debug_unrar.txt
[ -e "$fixed_log" ] || : > "$fixed_log"
: > debug_unrar.txt
export ASAN_OPTIONS="detect_leaks=0:exitcode=66" UBSAN_OPTIONS="halt_on_error=1:exitcode=66"
export TSAN_OPTIONS="exitcode=66"

start_xvfb() {
  rm -f display
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> display 2> /dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s display ] && break; sleep 0.05; done
  [ -s display ] || fail "Xvfb did not start"
}

modes=(both both both both display signal)
for round in $(seq "$rounds"); do
  mode=${modes[RANDOM % ${#modes[@]}]} delay_ms=$((RANDOM % 1500))
  start_xvfb
  DISPLAY=":$(cat display)" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    unshare --mount sh -c 'mount --bind "$0" "$1" && exec "$2"' \
    "$work/debug_unrar.txt" "$fixed_log" "$player" > player.out 2> player.err &
  player_pid=$!
  # The random moment counts from when the player catches SIGTERM (the
  # first thing it does), not from exec: before that, its end by the
  # signal's default action is the system's doing, not the player's.
  for _ in $(seq 200); do
    caught=$(sed -n 's/^SigCgt:\t//p' "/proc/$player_pid/status" 2>/dev/null || true)
    [ -n "$caught" ] && (((16#$caught >> 14) & 1)) && break
    sleep 0.01
  done
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  case $mode in
    both)  # in either order, as close together as two commands come
      if ((RANDOM % 2)); then
        kill -TERM "$player_pid" 2>/dev/null || true
        kill "$xvfb_pid"
      else
        kill "$xvfb_pid"
        kill -TERM "$player_pid" 2>/dev/null || true
      fi ;;
    display) kill "$xvfb_pid" ;;
    signal) kill -TERM "$player_pid" 2>/dev/null || true ;;
  esac
  ended=''
  for _ in $(seq 200); do
    kill -0 "$player_pid" 2>/dev/null || { ended=yes; break; }
    sleep 0.05
  done
  [ -n "$ended" ] || fail "still running 10 s later"
  status=0
  wait "$player_pid" || status=$?
  player_pid=''
  case $status in
    0 | 1) ;;
    *) fail "exit status $status" ;;
  esac
  if grep -Eq 'Sanitizer|runtime error:' player.err; then fail "sanitizer report"; fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=''
done
echo "shutdown stress: $rounds rounds passed"
