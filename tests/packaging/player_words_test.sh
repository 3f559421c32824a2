#!/usr/bin/env bash
# What the player says before and instead of playing: --help, --version, a
# wrong argument, no display, and a folder whose track archive cannot be
# opened.
#   player_words_test.sh PLAYER VERSION
set -euo pipefail
player=$(realpath "$1")
version=$2
source "$(dirname "$0")/check.sh"
start_work player_words

# No display and no driver chosen: anything that opened a window would fail
# loudly, so a clean answer shows that none was opened.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy)

# --- the answers: arguments, expected exit status, stdout and stderr patterns
expect_output() {  # file pattern (empty: the file must be empty) command
  if [ -z "$2" ]; then
    [ ! -s "$1" ] || fail "$3: $1 should be empty: $(cat "$1")"
  else
    grep -Eq -e "$2" "$1" || fail "$3: $1 '$(cat "$1")' lacks /$2/"
  fi
}
check_answer() {  # expected_status stdout_pattern stderr_pattern args...
  local expected=$1 out_pattern=$2 err_pattern=$3 status=0
  shift 3
  "${no_display[@]}" timeout 10 "$player" "$@" > out 2> err || status=$?
  [ "$status" -eq "$expected" ] || fail "musicdisk $*: exit $status, expected $expected"
  expect_output out "$out_pattern" "musicdisk $*"
  expect_output err "$err_pattern" "musicdisk $*"
}
check_answer 0 '^usage: musicdisk \[--help \| --version\]$' '' --help
check_answer 0 "^musicdisk $version\$" '' --version
[ "$(wc -l < out)" -eq 1 ] || fail "--version is not one line: $(cat out)"
for wrong in -h --play --help=x file_id.dis ""; do
  check_answer 2 '' "^musicdisk: unexpected argument '$wrong'\$" "$wrong"
  grep -qx 'usage: musicdisk \[--help | --version\]' err || fail "'$wrong': no usage: $(cat err)"
done
check_answer 2 '' "unexpected argument '--help'" --version --help
check_answer 2 '' "unexpected argument 'extra'" --help extra

# --- no display: the player's own fatal path, exit 1, within seconds
status=0
"${no_display[@]}" timeout 20 "$player" > out 2> err || status=$?
[ "$status" -eq 1 ] || fail "no display: exit $status, expected 1 (124: still running)"
grep -q 'no display' err || fail "no display: stderr does not say so: $(cat err)"

# --- an archive that cannot be opened: one line naming file, folder, reason;
# the player then runs as usual (checked alive, then ended)
check_unopenable() {  # FOLDER REASON: runs the player in $work/FOLDER
  local folder=$work/$1 reason=$2
  cd "$folder"
  run_player_briefly "$player"
  [ -n "$player_cwd" ] || fail "$1: the player ended: $(cat "$work/player.err")"
  local expected="musicdisk: cannot open the track archive file_id.dis in $folder: $reason"
  local err=$work/player.err
  [ "$(grep -c 'file_id.dis' "$err")" -eq 1 ] || fail "$1: not one line about the archive: $(cat "$err")"
  grep -qxF "$expected" "$err" || fail "$1: expected '$expected', got: $(cat "$err")"
  cd "$work"
}
mkdir -p missing/data folder/file_id.dis
check_unopenable missing 'No such file or directory'
check_unopenable folder 'Is a directory'

finish "player words: all cases pass"
