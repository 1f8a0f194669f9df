"""The compiled core's type stub names what the core has, with the same parameters."""

import ast
import re
from pathlib import Path

import rangekit
from rangekit import _rangekit


def stub_defs():
    tree = ast.parse((Path(rangekit.__file__).parent / "_rangekit.pyi").read_text())
    return {n.name: n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}


def params(doc):
    """Parameter names from pybind11's signature line, 'name(a: object, b: int = 0) -> T'."""
    inside = re.match(r"\w+\((.*)\) ->", doc.splitlines()[0]).group(1)
    return [p.split(":")[0].strip() for p in inside.split(",") if p.strip()]


def test_the_stub_matches_the_core():
    defs = stub_defs()
    public = {n for n in dir(_rangekit) if not n.startswith("_")}
    assert set(defs) == public
    for name, node in defs.items():
        obj = getattr(_rangekit, name)
        if isinstance(node, ast.FunctionDef):
            assert [a.arg for a in node.args.args] == params(obj.__doc__), name
            continue
        members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        assert {m for m in members if not m.startswith("_")} == {a for a in dir(obj) if not a.startswith("_")}, name
        for m, f in members.items():
            if m == "__init__" or not callable(getattr(obj, m)):
                continue
            assert [a.arg for a in f.args.args][1:] == params(getattr(obj, m).__doc__)[1:], f"{name}.{m}"
