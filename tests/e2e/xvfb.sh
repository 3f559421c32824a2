# xvfb.sh - sourced by the player's end-to-end test and benchmark: a work
# folder and a private X server, both gone when the script exits.
#   start_work_and_xvfb [WxH]  makes $work (and cd's there), starts Xvfb on a
#                         free display at 1024x768 (or WxH) and exports DISPLAY
#   player_pid            set it to the player's pid to have it killed on exit
#   fail MESSAGE          ends the test with MESSAGE and the tails of the
#                         player's and the X server's output
#   expect TEXT CMD...    waits up to 5 s (a busy machine) for CMD to print TEXT,
#                         else fails
work='' xvfb_pid='' player_pid=''

# Ends a test with its message and the last lines of the player's and the
# X server's output.
fail() {
  echo "FAIL: $*" >&2
  for f in player.out player.err xvfb.log; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -20 "$work/$f" >&2; }
  done
  exit 1
}

# Waits up to 5 s (a busy machine) for a command to print the expected text.
expect() {
  local want=$1 got=''
  shift
  for _ in $(seq 50); do
    got=$("$@" 2>/dev/null || true)
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "$* said '$got', not '$want'"
}

cleanup_work_and_xvfb() {
  if [ -n "$player_pid" ]; then kill "$player_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ -n "$work" ]; then rm -rf "$work"; fi
}

# The root shows the classic weave of black and white (-retro), so that whatever
# lies outside a shaped window's outline shows. Without -noreset the server
# would forget resources set with xrdb as soon as xrdb disconnects.
start_work_and_xvfb() {
  work=$(mktemp -d /tmp/player_x.XXXXXX)
  trap cleanup_work_and_xvfb EXIT
  cd "$work"
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp -retro -noreset 3> display 2> xvfb.log &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s display ] && break; sleep 0.1; done
  [ -s display ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat display)"
}

# The archive reader logs to a fixed place that other programs may use at the
# same time: the player gets a private mount of $work/debug_unrar.txt there.
#   start_player PLAYER   starts it (audio to $work/audio.raw through SDL's
#                         disk driver), sets player_pid and window
#   quit_player           Escape, then waits: sets quit_status
log=''
start_player() {
  log=$work/debug_unrar.txt
  local fixed_log=/tmp/debug_unrar.txt
  : > "$log"
  [ -e "$fixed_log" ] || : > "$fixed_log"  # a bind mount needs a file to cover
  rm -f "$work/audio.raw"
  # A script's background command starts with SIGINT ignored (and the player
  # keeps it so); this one gets it back, as from a terminal.
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    env --default-signal=INT unshare --mount sh -c 'mount --bind "$0" "$1" && exec "$2"' "$log" "$fixed_log" "$1" \
    > player.out 2> player.err &
  player_pid=$!
  window=$(timeout 10 xdotool search --sync --name 'QIB - Spindlewhirl!' | head -1) || fail "no window"
  sleep 1
}

quit_player() {
  xdotool windowfocus --sync "$window" key Escape
  for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
  quit_status=0
  wait "$player_pid" || quit_status=$?
  player_pid=''
}
