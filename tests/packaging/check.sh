# check.sh - sourced by the packaging tests.
#   start_work NAME         makes $work (and cd's there), removed on exit
#   fail MESSAGE            counts a failure; the test goes on
#   finish MESSAGE          exits 1 after any failure, else prints MESSAGE
#   run_player_briefly PLAYER
#                           runs it in the current folder for two seconds on
#                           the off-screen video and dummy audio drivers, its
#                           output in $work/player.out and player.err; sets
#                           player_cwd (its folder while it ran, "" when it
#                           had already ended)
work='' player_pid='' failures=0

cleanup_work() {
  if [ -n "$player_pid" ]; then kill "$player_pid" 2>/dev/null || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}

start_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap cleanup_work EXIT
  cd "$work"
}

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1"
}

player_cwd=''
run_player_briefly() {
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "$1" > "$work/player.out" 2> "$work/player.err" &
  player_pid=$!
  sleep 2
  player_cwd=$(readlink "/proc/$player_pid/cwd" || true)
  kill "$player_pid" 2>/dev/null || true
  wait "$player_pid" 2>/dev/null || true
  player_pid=''
}
