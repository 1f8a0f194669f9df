#!/usr/bin/env bash
# python_install_test.sh SOURCE_DIR: pip install . from a copy of the source
# tree, into a new virtual environment over the interpreter's own packages
# (numpy, pybind11, setuptools: Debian's python3-*), with no package index;
# then the module imported from outside any tree, its streams compared with
# the tools' in RANGEKIT_BIN_DIR (when set), and the copy of the source tree
# checked for what the install left there (nothing). PYTHON names the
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
tree_state() { (cd "$work/src" && find . | LC_ALL=C sort); }
before=$(tree_state)
(cd "$work/src" && "$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation .)
left=$(comm -13 <(printf '%s\n' "$before") <(tree_state))
if [[ -n $left ]]; then
  echo "pip install . left these in the source tree:" >&2
  printf '  %s\n' $left >&2
  exit 1
fi

version=$(sed -n 's/^project(rangekit VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
cd "$work"
"$work/venv/bin/python" - "$work/venv" "$version" "$src/python/rangekit" "${RANGEKIT_BIN_DIR:-}" <<'EOF'
import importlib.metadata
import os
import subprocess
import sys
import tempfile

import rangekit

venv, version, package, tools = sys.argv[1:]
where = os.path.dirname(rangekit.__file__)
assert where.startswith(os.path.join(venv, "lib")), f"rangekit imported from {where}, not the environment"
shipped = [n for n in os.listdir(package) if n.endswith((".py", ".pyi")) or n == "py.typed"]
missing = [n for n in shipped if not os.path.isfile(os.path.join(where, n))]
assert not missing, f"not installed: {missing}"
assert importlib.metadata.version("rangekit") == version, importlib.metadata.version("rangekit")
assert rangekit.__version__ == version, rangekit.__version__

assert rangekit.encode("rc32", b"hello") == bytes.fromhex("67fca7376302")
data = bytes(range(256)) * 16 + b"abracadabra" * 100
# Every tool's method's stream is its tool's: the installed build keeps the
# floating-point coders' rounding too. A method without a tool (a static
# model's) writes the rangekit command's file.
with tempfile.TemporaryDirectory() as tmp:
    src, out = os.path.join(tmp, "in"), os.path.join(tmp, "out")
    with open(src, "wb") as f:
        f.write(data)
    for coder in rangekit.coders():
        stream = rangekit.encode(coder.name, data)
        assert rangekit.decode(coder.name, stream) == data, coder.name
        if not tools:
            continue
        if not coder.tool:
            command = os.path.join(tools, "rangekit")
            made = subprocess.run([command, f"--coder={coder.name}", "-c", src], check=True, capture_output=True).stdout
            assert made == rangekit.compress(coder.name, data), f"{coder.name}: the installed module's file is not the command's"
            continue
        tool = os.path.join(tools, coder.name)
        assert os.path.isfile(tool), f"no tool {tool} for the module's coder {coder.name}"
        subprocess.run([tool, "e", src, out], check=True)
        with open(out, "rb") as f:
            assert f.read() == stream, f"{coder.name}: the installed module's stream is not the tool's"
if not tools:
    print("RANGEKIT_BIN_DIR is not set: the streams were not compared with the tools'")
assert len(rangekit.trace("rc32", b"hello")) > 0  # numpy, from the interpreter's packages
print(f"rangekit {version} installed in {where}")
EOF
