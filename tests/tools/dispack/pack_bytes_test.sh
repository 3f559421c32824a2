#!/usr/bin/env bash
# pack_bytes_test.sh DISPACK DATA: dispack pack writes the same bytes as the
# build that made the committed archives of DATA/reader-log, from the inputs
# in DATA/pack-inputs, at every level, solid or not, encrypted or not. An
# archive's bytes only change by a deliberate change of the writer or the
# compressor; then make the archives anew and say so.
set -euo pipefail
dispack=$1 data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data"/pack-inputs/* "$work"/
cd "$work"
# The headers carry local time.
export TZ=UTC
touch -d '2024-05-01 12:34:56' b.txt tone.wav c.bin
unset DISPACK_PASSWORD
# pack EXPECTED "OPTIONS" MEMBER...
pack() {
  local expected=$1 options=$2
  shift 2
  # shellcheck disable=SC2086 # the options are words
  "$dispack" pack -q $options out.rar "$@"
  if ! cmp out.rar "$data/reader-log/$expected"; then
    echo "pack_bytes_test: pack $options $* differs from $expected" >&2
    exit 1
  fi
  rm out.rar
}
pack store-open.rar "-m store" b.txt c.bin
pack normal-solid-enc.rar "-m normal --solid -p pR42tQ" b.txt tone.wav c.bin
pack best-open.rar "-m best" tone.wav b.txt
pack fast-enc.rar "-m fast -p pR42tQ" b.txt c.bin
pack wrong-password.rar "-m normal -p other" b.txt
pack auto-solid-open.rar "-m auto --solid" c.bin b.txt tone.wav
echo "pack_bytes_test: 6 archives as before"
