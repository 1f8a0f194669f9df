#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what lands there:
# every tool and its manual page, the suite's page, that each installed
# tool runs (a round trip, and exit 1 on too few arguments), rctrace and
# rcbench with their pages, the rangekit command with its page and
# completion, and the licence.
# Usage: install_test.sh BUILD_DIR TOOL...
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d /tmp/rangekit-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
[ -f "$prefix/share/man/man1/rangekit.1" ] || fail "rangekit.1 missing"
printf 'hello, hello, hello\n\0\377' >"$prefix/sample"
for tool in "$@"; do
  exe="$prefix/bin/$tool"
  [ -x "$exe" ] || fail "$tool not installed"
  [ -f "$prefix/share/man/man1/$tool.1" ] || fail "$tool.1 not installed"
  set +e
  "$exe" e "$prefix/sample"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "$tool with two arguments gave $rc"
  "$exe" e "$prefix/sample" "$prefix/packed" || fail "$tool encode failed"
  "$exe" d "$prefix/packed" "$prefix/back" || fail "$tool decode failed"
  cmp -s "$prefix/sample" "$prefix/back" || fail "$tool round trip differs"
done
# The tracer and its page, tracing an installed tool's run.
[ -x "$prefix/bin/rctrace" ] || fail "rctrace not installed"
[ -f "$prefix/share/man/man1/rctrace.1" ] || fail "rctrace.1 not installed"
"$prefix/bin/rctrace" "$1" e "$prefix/sample" -o "$prefix/traced" >/dev/null || fail "rctrace $1 failed"
"$prefix/bin/$1" e "$prefix/sample" "$prefix/packed" || fail "$1 encode failed"
cmp -s "$prefix/traced" "$prefix/packed" || fail "rctrace $1 wrote another stream than $1"
# The benchmark and its page: installed, it finds the tools beside it and
# writes its CSV into the current directory.
[ -x "$prefix/bin/rcbench" ] || fail "rcbench not installed"
[ -f "$prefix/share/man/man1/rcbench.1" ] || fail "rcbench.1 not installed"
(cd "$prefix" && "$prefix/bin/rcbench" --runs 1 --no-peers --no-chart --quiet --tools "$1" "$prefix/sample" >"$prefix/bench.out") ||
  fail "installed rcbench failed"
grep -q "^sample  *$1 .* OK" "$prefix/bench.out" || fail "installed rcbench did not measure $1"
[ -f "$prefix/rcbench.csv" ] || fail "installed rcbench wrote no CSV in the current directory"
# The command, its page, the overview's page in section 7, and the bash
# completion where bash-completion looks under the prefix.
[ -x "$prefix/bin/rangekit" ] || fail "rangekit not installed"
[ -f "$prefix/share/man/man7/rangekit.7" ] || fail "rangekit.7 not installed"
[ -f "$prefix/share/bash-completion/completions/rangekit" ] || fail "the bash completion of rangekit not installed"
"$prefix/bin/rangekit" -q "$prefix/sample" || fail "installed rangekit failed"
"$prefix/bin/rangekit" -dc "$prefix/sample.rk" | cmp -s - "$prefix/sample" || fail "installed rangekit round trip differs"
# The licence, as the Debian packages carry it: each component's copyright
# file holds LICENSE's text.
here=$(cd "$(dirname "$0")/.." && pwd)
for package in rangekit rangekit-dev; do
  copyright=$prefix/share/doc/$package/copyright
  [ -f "$copyright" ] || fail "no $copyright"
  grep -q '^License: Expat$' "$copyright" || fail "$copyright names no licence"
  grep -v '^MIT License$' "$here/LICENSE" | grep -v '^$' | sed 's/^/ /' >"$prefix/licence"
  grep -v '^ \.$' "$copyright" | grep -Fxf "$prefix/licence" | cmp -s - "$prefix/licence" ||
    fail "$copyright does not hold the text of LICENSE"
done
echo "installed tree holds $# tools with their pages, rctrace, rcbench and rangekit, and the licence"
