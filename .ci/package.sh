#!/usr/bin/env bash
# Builds the Debian packages from a build tree: rangekit (the tools, rctrace,
# rcbench, the manual pages) and rangekit-dev (the library's headers, CMake
# package and rangekit.pc). Checks their versions, maintainer and copyright
# files. Installs rangekit-dev alone first (it depends on libxxhash-dev alone) and builds
# the consumer programs (the README's example, a model of its own, one
# program per public header) against it, through the CMake package and
# through pkg-config; then installs rangekit, checks that every
# tool runs from /usr/bin and has its manual page and that the example's
# stream is /usr/bin/rc32's; removes both and checks that nothing is left.
# Needs root. Usage: package.sh BUILD_DIR TOOL...
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && rm -f rangekit_*.deb rangekit-dev_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/rangekit_*.deb)
dev=$(ls "$build"/rangekit-dev_*.deb)
fail() { echo "$*" >&2; exit 1; }
[ "$(dpkg-deb -f "$dev" Architecture)" = all ] || fail "$dev is not for all architectures"
# The dev package needs only xxHash's header (<rangekit/file.hpp>'s checksums).
[ "$(dpkg-deb -f "$dev" Depends)" = libxxhash-dev ] || fail "$dev depends on $(dpkg-deb -f "$dev" Depends), not libxxhash-dev alone"
# One version, the project's; the maintainer as configured; the licence.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
maintainer=$(sed -n 's/^RANGEKIT_PACKAGE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
for p in "$deb" "$dev"; do
  [ "$(dpkg-deb -f "$p" Version)" = "$version" ] || fail "$p has version $(dpkg-deb -f "$p" Version), not $version"
  [ "$(dpkg-deb -f "$p" Maintainer)" = "$maintainer" ] || fail "$p's maintainer is $(dpkg-deb -f "$p" Maintainer)"
  name=$(dpkg-deb -f "$p" Package)
  dpkg-deb -c "$p" | grep " \./usr/share/doc/$name/copyright$" >/dev/null || fail "$p has no /usr/share/doc/$name/copyright"
done
work=$(mktemp -d)
# Whatever fails below, the machine is left without the packages.
trap 'rm -rf "$work"; dpkg -r rangekit-dev rangekit >/dev/null 2>&1 || true' EXIT

dpkg -i "$dev" >/dev/null
for f in /usr/include/rangekit/rangekit.hpp /usr/include/rangekit/symbols.hpp /usr/include/rangekit/file.hpp \
  /usr/share/cmake/rangekit/rangekitConfig.cmake /usr/share/pkgconfig/rangekit.pc /usr/share/doc/rangekit-dev/copyright; do
  [ -f "$f" ] || fail "rangekit-dev has no $f"
done
dpkg -i "$deb" >/dev/null
head -c 100000 /usr/include/stdio.h >"$work/in" 2>/dev/null || printf 'sample text\n' >"$work/in"
for tool in "$@"; do
  "/usr/bin/$tool" e "$work/in" "$work/packed"
  "/usr/bin/$tool" d "$work/packed" "$work/back"
  cmp "$work/in" "$work/back"
  [ -f "/usr/share/man/man1/$tool.1" ] || fail "no page for $tool"
done
# The everyday command, its page and its completion.
/usr/bin/rangekit -q -T2 -c "$work/in" >"$work/in.rk"
/usr/bin/rangekit -q -dc "$work/in.rk" | cmp - "$work/in"
[ -f /usr/share/man/man1/rangekit.1 ] || fail "no page for rangekit"
[ -n "$(find /usr/share/bash-completion /etc/bash_completion.d -name rangekit 2>/dev/null)" ] || fail "no bash completion for rangekit"
# The example, built with the build tree's compiler and no hint of where
# rangekit is: found in /usr.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
for way in cmake pkg-config; do
  bash "$here/tests/consumer_test.sh" "$way" "${cxx:-c++}" /usr/bin/rc32 --system /usr --werror ||
    fail "the example did not build or run against the packages ($way)"
done

dpkg -r rangekit-dev rangekit >/dev/null
for tool in "$@" rangekit; do
  if [ -e "/usr/bin/$tool" ]; then fail "$tool left behind after dpkg -r"; fi
done
for f in /usr/include/rangekit /usr/share/cmake/rangekit /usr/share/pkgconfig/rangekit.pc /usr/share/doc/rangekit \
  /usr/share/doc/rangekit-dev; do
  if [ -e "$f" ]; then fail "$f left behind after dpkg -r"; fi
done
echo "packages install, run, build the example and remove cleanly: $deb $dev"
