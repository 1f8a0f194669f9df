#!/usr/bin/env bash
# Writes the exact vectors of every tool (tests/vectors_test.cpp) as fuzz
# seeds into fuzz/corpus/<tool>_{decode,roundtrip}/, and the static methods'
# round trips and forged streams (tests/static_methods_test.cpp) into
# fuzz/corpus/static_{decode,roundtrip}/ and, as .rk files, fuzz/corpus/file/,
# beside what is saved there. Run from a configured build: fuzz/seed.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target rangekit_tests -j"$(nproc)" >/dev/null
RANGEKIT_WRITE_SEEDS="$PWD/fuzz/corpus" "$build/tests/rangekit_tests" \
  --gtest_filter='Vectors.*:StaticMethods.RoundTrips:StaticMethods.ForgedStreamsAreRefused' >/dev/null
ls fuzz/corpus
