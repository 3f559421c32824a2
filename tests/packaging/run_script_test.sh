#!/usr/bin/env bash
# scripts/run.sh builds only what it runs: the player, dispack and the demo
# disk, and none of the tests or benchmarks (those are the test command's).
# Checked on the build's own dependencies, in a throw-away tree configured as
# run.sh configures it (the Makefile generator's target graph):
#   run_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
source "$(dirname "$0")/check.sh"
start_work run_script_test

run_sh=$source_dir/scripts/run.sh
targets=$(sed -n 's/^cmake --build build .*--target \(.*\)$/\1/p' "$run_sh")
[ "$targets" = "musicdisk dispack demodisk" ] ||
  fail "run.sh builds '$targets', not the player, dispack and the demo disk"
! grep -Eq '^cmake --build build( -j "\$\(nproc\)")?$' "$run_sh" ||
  fail "run.sh also builds the whole tree"
grep -qx 'cmake -S . -B build -DCMAKE_BUILD_TYPE=Release' "$run_sh" ||
  fail "run.sh no longer configures build/ as the test command does"

cmake -S "$source_dir" -B tree -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release > configure.log 2>&1 ||
  { cat configure.log >&2; exit 1; }
# Everything those targets need, from the generator's "A/all: B/all" lines.
needed=$(python3 - tree/CMakeFiles/Makefile2 $targets <<'PY'
import re, sys
edges, names = {}, {}
for line in open(sys.argv[1]):
    m = re.match(r'^(\S+)\.dir/all: (\S+)\.dir/all$', line.strip())
    if m:
        edges.setdefault(m.group(1), []).append(m.group(2))
        for node in m.groups():
            names[node.rsplit('/', 1)[-1]] = node
todo = [names[t] for t in sys.argv[2:] if t in names]
if len(todo) != len(sys.argv) - 2:
    sys.exit("not every target is in the graph")
seen = set()
while todo:
    node = todo.pop()
    if node not in seen:
        seen.add(node)
        todo.extend(edges.get(node, []))
print("\n".join(sorted(seen)))
PY
) || fail "no dependency graph for $targets"
[ -n "$needed" ] || fail "nothing found for $targets"
unwanted=$(grep -E '^obj/(tests|bench|fuzz)/' <<< "$needed" || true)
[ -z "$unwanted" ] || fail "run.sh's targets pull in: $unwanted"
for wanted in musicdisk dispack demodisk demodisk-generate; do
  grep -q "/CMakeFiles/$wanted\$" <<< "$needed" || fail "run.sh's build lacks $wanted"
done
finish "run.sh: builds $(wc -l <<< "$needed") targets, none of them tests or benchmarks"
