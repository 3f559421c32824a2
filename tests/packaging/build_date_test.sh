#!/usr/bin/env bash
# The build line of the archive reader's debug log comes from the build's
# SOURCE_DATE_EPOCH, not from the clock: the program holds that moment's
# date and time exactly as __DATE__ and __TIME__ spell them ("Dec  6 2026",
# "13:05:09", in UTC).
#   build_date_test.sh PROGRAM EPOCH
set -euo pipefail
program=$1 epoch=$2
date=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y')
time=$(LC_ALL=C date -u -d "@$epoch" '+%H:%M:%S')
status=0
for text in "$date" "$time"; do
  # Both are string literals of their own: NUL before and after.
  if ! LC_ALL=C grep -aqF -e "$text" "$program"; then
    echo "FAIL: $program does not hold '$text' (SOURCE_DATE_EPOCH $epoch)" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "build date: $date $time, from SOURCE_DATE_EPOCH $epoch"
exit "$status"
