#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it, checks that every
# tool runs from /usr/bin and has its manual page, then removes it again and
# checks that nothing is left. Needs root. Usage: package.sh BUILD_DIR TOOL...
set -euo pipefail
build=$1
shift
(cd "$build" && rm -f rangekit_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/rangekit_*.deb)
dpkg -i "$deb" >/dev/null
work=$(mktemp -d)
# Whatever fails below, the machine is left without the package.
trap 'rm -rf "$work"; dpkg -r rangekit >/dev/null 2>&1 || true' EXIT
head -c 100000 /usr/include/stdio.h >"$work/in" 2>/dev/null || printf 'sample text\n' >"$work/in"
for tool in "$@"; do
  "/usr/bin/$tool" e "$work/in" "$work/packed"
  "/usr/bin/$tool" d "$work/packed" "$work/back"
  cmp "$work/in" "$work/back"
  [ -f "/usr/share/man/man1/$tool.1" ] || { echo "no page for $tool" >&2; exit 1; }
done
dpkg -r rangekit >/dev/null
for tool in "$@"; do
  if [ -e "/usr/bin/$tool" ]; then echo "$tool left behind after dpkg -r" >&2; exit 1; fi
done
echo "package installs, runs and removes cleanly: $deb"
