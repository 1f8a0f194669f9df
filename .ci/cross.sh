#!/usr/bin/env bash
# Builds the project with one of Debian's cross compilers and runs the whole
# test suite for that target: under qemu-user where the toolchain file names
# an emulator, natively for i686. The pinned-stream test in the suite fails
# if any tool's stream of any pinned sample differs on the target.
# Usage: .ci/cross.sh TRIPLET [JOBS]
#   TRIPLET  a toolchain file's name in cmake/toolchains: aarch64-linux-gnu,
#            i686-linux-gnu, s390x-linux-gnu, arm-linux-gnueabihf
# Needs g++-TRIPLET, libgtest-dev (for /usr/src/googletest), cmake, make,
# and qemu-user-static (or qemu-user) for the emulated targets.
set -euo pipefail
cd "$(dirname "$0")/.."
triplet=$1
jobs=${2:-$(nproc)}
toolchain=$PWD/cmake/toolchains/$triplet.cmake
[ -f "$toolchain" ] || { echo "no toolchain file $toolchain" >&2; exit 2; }
build=$PWD/build-cross-$triplet
rm -rf "$build"

start=$SECONDS
# GoogleTest for the target, from the sources Debian ships with libgtest-dev
# (at -O1: its own speed does not matter, its build time does on 2 cores).
cmake -S /usr/src/googletest -B "$build/gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 \
  -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$build/gtest-root" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build "$build/gtest" -j"$jobs" >/dev/null
cmake --install "$build/gtest" >/dev/null

cmake -S . -B "$build/tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRANGEKIT_WERROR=ON \
  -DGTest_DIR="$build/gtest-root/lib/cmake/GTest" >/dev/null
cmake --build "$build/tree" -j"$jobs" >/dev/null
built=$SECONDS
if ! ctest --test-dir "$build/tree" --output-on-failure --no-tests=error -j"$jobs" >"$build/ctest.log" 2>&1; then
  cat "$build/ctest.log"
  echo "$triplet: the test suite FAILED" >&2
  exit 1
fi
echo "$triplet: $(grep 'tests passed' "$build/ctest.log"); built in $((built - start)) s, tested in $((SECONDS - built)) s"
