#!/usr/bin/env bash
# Time of dispack pack -m store (and list, test, extract) for folders of
# many small files, beside tar on the same folder: work that grows with the
# number of files must grow like it, not with its square. FILES="20000
# 100000" by default. Builds dispack (Release, in build-bench-dispack/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$(dirname "$0")/bench_inputs.sh"
build_bench_dispack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() {  # label, command...
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "  %-28s %7.2f s\n", l, e - s }'
}

for count in ${FILES:-20000 100000}; do
  rm -rf tracks out ./*.rar ./*.tar
  mkdir tracks
  # 100 folders of small files, names alike but for case and digits.
  python3 - "$count" <<'PY'
import os, sys
count = int(sys.argv[1])
for i in range(count):
    folder = f"tracks/set{i % 100:02d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/Track{i:07d}.txt", "w") as f:
        f.write(f"track {i}\n")
PY
  echo "$count files:"
  seconds "tar -cf" tar -cf t.tar tracks
  seconds "dispack pack -m store" "$dispack" pack -q -m store d.rar tracks
  seconds "dispack list" "$dispack" list d.rar
  seconds "dispack test" "$dispack" test -q d.rar
  seconds "dispack extract" "$dispack" extract -q -C out d.rar
done
