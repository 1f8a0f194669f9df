#!/usr/bin/env bash
# The rangekit command on 2 GiB through pipes, both ways, on every core:
# standard input read as it comes, memory bounded whatever the length. Each
# side's peak resident set (GNU time's "Maximum resident set size") must stay
# under RANGEKIT_LONG_RSS_MB (default 64 MiB and 24 MiB per core: two blocks
# of the default 4 MiB in flight per thread with their frames, far below the
# 2 GiB that passes through), and the round trip must give the input's hash.
# Usage: rangekit_2g_pipe.sh TOOL_DIR RKGEN_DIR   (RANGEKIT_LONG_BYTES overrides the size)
set -euo pipefail
tools=$1
gen=$2
n=${RANGEKIT_LONG_BYTES:-2147483648}
limit_mb=${RANGEKIT_LONG_RSS_MB:-$((64 + 24 * $(nproc)))}
[ -x /usr/bin/time ] || { echo "rangekit_2g_pipe: needs GNU time (/usr/bin/time, Debian: time)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

want=$("$gen/rkgen" "$n" 11 | sha256sum)
got=$("$gen/rkgen" "$n" 11 |
    /usr/bin/time -v -o "$tmp/enc.time" "$tools/rangekit" -q |
    tee >(wc -c >"$tmp/packed") |
    /usr/bin/time -v -o "$tmp/dec.time" "$tools/rangekit" -dq |
    sha256sum)
wait
rss() { awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$1"; }
wall() { awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$1"; }
enc=$(rss "$tmp/enc.time")
dec=$(rss "$tmp/dec.time")
echo "rangekit: $n bytes -> $(cat "$tmp/packed") bytes through pipes;" \
    "encode $(wall "$tmp/enc.time"), max RSS $enc MiB; decode $(wall "$tmp/dec.time"), max RSS $dec MiB" \
    "($(nproc) cores)"
if [ "$want" != "$got" ]; then
    echo "rangekit: the round trip of $n bytes through pipes differs" >&2
    exit 1
fi
if [ "$enc" -gt "$limit_mb" ] || [ "$dec" -gt "$limit_mb" ]; then
    echo "rangekit: more than $limit_mb MiB resident (encode $enc MiB, decode $dec MiB)" >&2
    exit 1
fi
