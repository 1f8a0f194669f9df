#!/usr/bin/env bash
# acbits past the point where its model first halves (a total above 2^31):
# more than 2.2 GB streamed through pipes to the real tool, as /dev/stdin and
# /dev/stdout, encoded and decoded back, compared by hash.
# Usage: acbits_2g.sh TOOL_DIR RKGEN_DIR   (ACBITS_LONG_BYTES overrides the size)
set -euo pipefail
tools=$1
gen=$2
n=${ACBITS_LONG_BYTES:-2300000000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

want=$("$gen/rkgen" "$n" 7 | sha256sum)
got=$("$gen/rkgen" "$n" 7 |
    "$tools/acbits" e /dev/stdin /dev/stdout |
    tee >(wc -c >"$tmp/packed") |
    "$tools/acbits" d /dev/stdin /dev/stdout |
    sha256sum)
wait
echo "acbits: $n bytes -> $(cat "$tmp/packed") bytes"
if [ "$want" != "$got" ]; then
    echo "acbits: the round trip of $n bytes differs" >&2
    exit 1
fi
