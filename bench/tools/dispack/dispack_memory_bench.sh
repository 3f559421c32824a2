#!/usr/bin/env bash
# Peak resident memory of dispack pack, test and extract for one member of
# 300 MB (MEMBER_MB to change it), generated in a temporary folder and
# removed afterwards. Builds dispack (Release, in build-bench-dispack/).
# Target: under 64 MiB for every command whatever the member size, up to
# 4 GiB. pack is measured stored (-m store) and compressed, at the default
# level or at LEVEL (e.g. MEMBER_MB=2200 LEVEL=fast for a member past 2 GiB
# in reasonable time).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$(dirname "$0")/bench_inputs.sh"
build_bench_dispack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mb=${MEMBER_MB:-300}
# Half compressible text, half noise, so that both the LZ and the store paths
# see real work.
{ yes 'a music disk needs its tracks, and its tracks need room' | head -c $((mb / 2 * 1048576)) || true
  head -c $((mb * 1048576 - mb / 2 * 1048576)) /dev/urandom
} > "$work/big.bin"  # yes ends on a closed pipe
export DISPACK_PASSWORD=bench

peak() {  # label, command...
  local label=$1
  shift
  # nice goes inside time: the peak is dispack's own.
  if ! /usr/bin/time -f '%M' -o "$work/rss" nice -n 10 "$@" > /dev/null 2> /dev/null; then
    echo "$label: failed" >&2
    return 1
  fi
  awk -v label="$label" '{ kib = $1 } END { printf "%-34s %8.1f MiB\n", label, kib / 1024 }' \
      "$work/rss"
}

cd "$work"
echo "member: $mb MiB, encrypted"
archives=()
# An archive stops at 2 GiB: a larger member is only measured compressed.
if [ "$mb" -lt 2047 ]; then
  peak "pack -m store" "$dispack" pack -q -f -m store stored.rar big.bin
  archives+=(stored.rar)
fi
level=${LEVEL:-}
peak "pack (${level:-default} level)" "$dispack" pack -q -f ${level:+-m "$level"} packed.rar big.bin
archives+=(packed.rar)
for archive in "${archives[@]}"; do
  peak "test $archive" "$dispack" test -q "$archive"
  mkdir -p "out-$archive"
  peak "extract $archive to a file" "$dispack" extract -q -f -C "out-$archive" "$archive"
  cmp -s big.bin "out-$archive/big.bin" || echo "extract $archive: bytes differ" >&2
  rm -rf "out-$archive"
  peak "extract $archive to stdout" "$dispack" extract -q "$archive" big.bin -o -
done

# Text that hardly compresses and that -m best parses a literal at a time:
# the most tokens and candidates a block can hold, so its largest peak.
head -c $((22 * 1048576)) /dev/urandom | base64 > text.txt
peak "pack -m best, 30 MB of base64 text" "$dispack" pack -q -f -m best text.rar text.txt
