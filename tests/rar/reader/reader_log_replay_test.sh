#!/usr/bin/env bash
# reader_log_replay_test.sh REPLAY CORPUS EXPECTED: the reader's log and
# outcomes on every archive of CORPUS (reader_log_replay, run in CORPUS so
# that the archive names in the log are the plain file names) must equal
# EXPECTED byte for byte. After a deliberate change of the reader's log, make
# EXPECTED anew with the same command and read its diff.
set -euo pipefail
replay=$1 corpus=$2 expected=$3
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
(cd "$corpus" && LC_ALL=C ls | LC_ALL=C sort | xargs "$replay") > "$actual"
if ! diff -u "$expected" "$actual"; then
  echo "reader_log_replay_test: the reader's log or outcomes differ from $expected" >&2
  exit 1
fi
