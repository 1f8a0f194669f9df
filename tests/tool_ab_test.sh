#!/usr/bin/env bash
# tool_ab_test.sh SOURCE_DIR BUILD_DIR: bench/tool_ab.py times the tools a
# build tree lists in its tools.txt, and no others. Each case is a tree B
# (the build itself, or a tree of links to some of its tools with a
# tools.txt naming them) timed against the build, one round over a small
# input; its rows must name B's tools, in order. The times are not looked at.
# PYTHON names the interpreter (default /usr/bin/python3).
set -euo pipefail
src=${1:?usage: tool_ab_test.sh SOURCE_DIR BUILD_DIR} build=${2:?usage: tool_ab_test.sh SOURCE_DIR BUILD_DIR}
python=${PYTHON:-/usr/bin/python3}
command -v "$python" >/dev/null || { echo "skipped: no interpreter $python"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/rangekit-tool_ab.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

mapfile -t all <"$build/tools.txt"
[ ${#all[@]} -ge 2 ] || { echo "tool_ab: $build/tools.txt lists ${#all[@]} tools"; exit 1; }
head -c 20000 "$build/${all[0]}" >"$work/input"

# name: the tools of B's tools.txt ("" for the build itself).
cases=(
  "the whole build:"
  "a tree of two tools, the last first:${all[-1]} ${all[0]}"
)
for c in "${cases[@]}"; do
  name=${c%%:*} listed=${c#*:}
  b=$build
  if [ -n "$listed" ]; then
    b="$work/tree"
    rm -rf "$b" && mkdir "$b"
    for t in $listed; do ln -s "$build/$t" "$b/$t" && echo "$t" >>"$b/tools.txt"; done
  else
    listed="${all[*]}"
  fi
  rows=$("$python" "$src/bench/tool_ab.py" "$build" "$b" --rounds 1 --input "$work/input" | tail -n +2 |
    awk '/ encode .* decode / { printf "%s%s", sep, $1; sep = " " }')
  if [ "$rows" != "$listed" ]; then
    echo "tool_ab: $name: rows for '$rows', not for '$listed'" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "tool_ab: the rows follow tools.txt"
exit $((failures != 0))
