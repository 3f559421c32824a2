#!/usr/bin/env bash
# The real player under Xvfb on damaged disks:
#   bad_archive_e2e.sh MUSICDISK DISPACK MAKE_TONE PASSWORD
# For each damage - random bytes, a cut inside the first member, a disk packed
# with another password, a member whose unpacked size lies - the window comes
# up and takes clicks on both eyes, track 0 plays from data/, the tracks found
# in neither place stay silent, the reader's log says why, and Escape ends the
# player with exit code 0.
set -euo pipefail
player=$1 dispack=$2 make_tone=$3 password=$4

title='QIB - Spindlewhirl!'
source "$(dirname "$0")/../e2e/xvfb.sh"
start_work_and_xvfb
case_name=''
fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in player.out player.err debug_unrar.txt; do
    [ -s "$work/$f" ] && { echo "--- $f" >&2; tail -20 "$work/$f" >&2; }
  done
  exit 1
}

"$make_tone" tone.ogg 20 440
mkdir data
cp tone.ogg data/qib-robot2.ogg
"$dispack" pack -p "$password" good.dis qib-robot2.ogg=tone.ogg qib-robot1.ogg=tone.ogg > /dev/null
"$dispack" pack -p "not-the-password" other-password.dis qib-robot2.ogg=tone.ogg > /dev/null

# Byte 31 of the archive is the first member's unpacked size (20 bytes of
# marker and main header, 11 into the file header).
damage() {
  case "$1" in
    random) tail -c 3000 good.dis ;;
    cut) head -c 200 good.dis ;;
    password) cat other-password.dis ;;
    size) cat good.dis; ;;
  esac > file_id.dis
  if [ "$1" = size ]; then
    printf '\xf0\xff\xff\x7f' | dd of=file_id.dis bs=1 seek=31 conv=notrunc status=none
  fi
}

# run_player_on DAMAGE REASON FAILED_REQUESTS
run_player_on() {
  case_name=$1 reason=$2 failures=$3
  damage "$1"
  start_player "$player"
  x0=322 y0=153
  # Right eye twice (the module and qib-robot1.ogg: not in data/), then the
  # left eye twice, back to the track in data/. The player is asked from
# the archive first every time.
  xdotool mousemove $((x0 + 180)) $((y0 + 70)) click 1
  sleep 0.5
  xdotool click 1
  sleep 0.5
  xdotool mousemove $((x0 + 141)) $((y0 + 67)) click 1
  sleep 0.5
  xdotool click 1
  sleep 1
  kill -0 "$player_pid" 2>/dev/null || fail "the player died"
  asked=$(grep -o 'Extracting >qib-[^<]*<' "$log" | sed 's/Extracting >//; s/<//' | tr '\n' ' ')
  [ "$asked" = "qib-robot2.ogg qib-siner.xm qib-robot1.ogg qib-siner.xm qib-robot2.ogg " ] ||
    fail "tracks asked from the archive: $asked"
  [ "$(grep -c "Error - couldn't extract" "$log")" -eq "$failures" ] ||
    fail "$(grep -c "Error - couldn't extract" "$log") failed requests, not $failures"
  grep -q -- "- $reason" "$log" || fail "the log does not say '$reason'"

  quit_player
  [ "$quit_status" -eq 0 ] || fail "exit code $quit_status after Escape"
  audible=$(tr -d '\000' < audio.raw | wc -c)
  [ "$audible" -gt 100000 ] || fail "track 0 from data/ is silent ($audible nonzero bytes)"
  echo "bad archive e2e: $case_name passed"
}

crc_error="CRC32 error - file couldn't be decompressed correctly!"
run_player_on random "Not a RAR file" 5
run_player_on cut "$crc_error" 5
run_player_on password "$crc_error" 5
# The lying header still leads to the next one: qib-robot1.ogg plays. Its
# claim of 2 GiB is refused before anything is allocated for it.
run_player_on size "file header broken" 4
grep -q -- "- Member of 2147483632 Bytes refused" "$log" ||
  fail "the member whose size lies was not refused"
echo "bad archive e2e: passed"
