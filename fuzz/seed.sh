#!/usr/bin/env bash
# Writes the exact vectors of every tool (tests/vectors_test.cpp) as fuzz
# seeds into fuzz/corpus/<tool>_{decode,roundtrip}/, beside what is saved
# there. Run from a configured build: fuzz/seed.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target rangekit_tests -j"$(nproc)" >/dev/null
RANGEKIT_WRITE_SEEDS="$PWD/fuzz/corpus" "$build/tests/rangekit_tests" --gtest_filter='Vectors.*' >/dev/null
ls fuzz/corpus
