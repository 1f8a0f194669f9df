#!/usr/bin/env bash
# rc32 on regular files past 2 GiB on both sides: a 2.2 GB input file opened
# and read to its end, and its stream decoded into a 2.2 GB regular file,
# compared with the generator's output by hash and length. On a 32-bit target
# this needs 64-bit file offsets: without them the open fails (exit 2) and
# the decoder's writes stop at 2 GiB (exit 5). About 2.2 GB of disk under
# TMPDIR (or /tmp) at a time, and a few minutes.
# Usage: rc32_2g_files.sh TOOL_DIR RKGEN_DIR   (RC32_FILE_BYTES overrides the size)
set -euo pipefail
tools=$1
gen=$2
n=${RC32_FILE_BYTES:-2200000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

want=$("$gen/rkgen" "$n" 5 | tee "$dir/in" | sha256sum)
"$tools/rc32" e "$dir/in" "$dir/packed"
rm "$dir/in"
"$tools/rc32" d "$dir/packed" "$dir/out"
size=$(stat -c %s "$dir/out")
got=$(sha256sum <"$dir/out")
echo "rc32: $n bytes -> $(stat -c %s "$dir/packed") bytes -> $size bytes"
if [ "$size" != "$n" ] || [ "$want" != "$got" ]; then
  echo "rc32: the round trip of a $n-byte file differs" >&2
  exit 1
fi
