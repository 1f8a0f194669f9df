#!/usr/bin/env bash
# rc64 past its model's first halving: more than 2^32 bytes streamed through
# /dev/stdin, encoded and decoded in one pipe with no file of that size, and
# compared with the generator's output by hash. The 32-bit model total would
# pass 2^32 - 1 after 4,294,967,038 bytes; from there the model halves.
#   $1  directory of the tools   $2  directory of rkgen
# RC64_LONG_BYTES overrides the length (default 4,400,000,000 bytes).
set -euo pipefail
tools=$1
gen=$2/rkgen
n=${RC64_LONG_BYTES:-4400000000}
seed=7

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The compressed stream's length is counted on the side, through a fifo.
mkfifo "$tmp/side"
wc -c <"$tmp/side" >"$tmp/packed" &
counter=$!
set +e
"$gen" "$n" "$seed" | "$tools/rc64" e /dev/stdin /dev/stdout | tee "$tmp/side" |
  "$tools/rc64" d /dev/stdin /dev/stdout | sha256sum >"$tmp/got"
status=("${PIPESTATUS[@]}")
set -e
wait "$counter"
echo "rkgen, rc64 e, tee, rc64 d, sha256sum exit: ${status[*]}"
for s in "${status[@]}"; do [ "$s" -eq 0 ] || exit 1; done

"$gen" "$n" "$seed" | sha256sum >"$tmp/want"
echo "$n bytes -> $(cat "$tmp/packed") bytes"
echo "in:  $(cat "$tmp/want")"
echo "out: $(cat "$tmp/got")"
cmp -s "$tmp/want" "$tmp/got"
