#!/usr/bin/env bash
# rcdouble past 4,294,967,038 input bytes, where its 32-bit model total would
# wrap: the model halves before that, and the round trip still holds.
# About 15 minutes and 2 GB of disk.
set -euo pipefail
tools=$1 gen=$2
n=4294967400
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$gen/rkgen" "$n" 11 | "$tools/rcdouble" e /dev/stdin "$dir/packed"
"$tools/rcdouble" d "$dir/packed" /dev/stdout | cmp - <("$gen/rkgen" "$n" 11)
