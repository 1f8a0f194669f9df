#!/usr/bin/env bash
# python_install_test.sh SOURCE_DIR: pip install . from a copy of the source
# tree, into a new virtual environment over the interpreter's own packages
# (numpy, pybind11, setuptools: Debian's python3-*), with no package index;
# then the module imported from outside any tree. PYTHON names the
# interpreter (default /usr/bin/python3).
set -euo pipefail

src=$(cd "${1:?usage: python_install_test.sh SOURCE_DIR}" && pwd -P)
python=${PYTHON:-/usr/bin/python3}
command -v "$python" >/dev/null || { echo "no interpreter $python" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/rangekit-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The working tree as it is, uncommitted changes included: in a git checkout
# its files less those git ignores (the build trees), else all of it less
# build trees.
mkdir "$work/src"
if [[ $(git -C "$src" rev-parse --show-toplevel 2>/dev/null) == "$src" ]]; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && while IFS= read -r -d '' f; do
       if [[ -e $f || -L $f ]]; then printf '%s\0' "$f"; fi  # not the files deleted but not yet committed
     done) |
    tar -C "$src" --null -T - -cf - | tar -C "$work/src" -xf -
else
  tar -C "$src" --exclude='./build*' --exclude=./.git --exclude='*.egg-info' -cf - . | tar -C "$work/src" -xf -
fi

if ! "$python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1; then
  cat "$work/venv.log"
  echo "skipped: $python cannot make a virtual environment (Debian: apt-get install python3-venv)"
  exit 77
fi
(cd "$work/src" && "$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation .)

version=$(sed -n 's/^project(rangekit VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
cd "$work"
"$work/venv/bin/python" - "$work/venv" "$version" "$src/python/rangekit" <<'EOF'
import hashlib
import importlib.metadata
import os
import sys

import rangekit

venv, version, package = sys.argv[1:]
where = os.path.dirname(rangekit.__file__)
assert where.startswith(os.path.join(venv, "lib")), f"rangekit imported from {where}, not the environment"
shipped = [n for n in os.listdir(package) if n.endswith((".py", ".pyi")) or n == "py.typed"]
missing = [n for n in shipped if not os.path.isfile(os.path.join(where, n))]
assert not missing, f"not installed: {missing}"
assert importlib.metadata.version("rangekit") == version, importlib.metadata.version("rangekit")

assert rangekit.encode("rc32", b"hello") == bytes.fromhex("67fca7376302")
data = bytes(range(256)) * 16 + b"abracadabra" * 100
# The tools' streams of `data` (the first 16 hex digits of their SHA-256):
# the installed build keeps the floating-point coders' rounding too.
tools_streams = {
    "rc32": "b2655f8c9bc0c535",
    "rc64": "ab3d1ba98c592829",
    "rcfloat": "d068a3097029753c",
    "rcdouble": "f6293b91eb1821dd",
    "acbits": "4d6aab349e112eae",
    "rcnocarry": "6bea0d65b7513c16",
}
for coder in rangekit.coders():
    stream = rangekit.encode(coder.name, data)
    assert hashlib.sha256(stream).hexdigest()[:16] == tools_streams[coder.name], coder.name
    assert rangekit.decode(coder.name, stream) == data, coder.name
assert len(rangekit.trace("rc32", b"hello")) > 0  # numpy, from the interpreter's packages
print(f"rangekit {version} installed in {where}")
EOF
