"""The type stubs name what the package has, with the same parameters."""

import ast
import inspect
from pathlib import Path

import rangekit


def stub_tree():
    return ast.parse((Path(rangekit.__file__).parent / "__init__.pyi").read_text())


def test_the_stubs_match_the_package():
    defs = {}
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            defs[node.name] = node
    for name in rangekit.__all__:
        obj = getattr(rangekit, name)
        if name in ("OutputLimitError", "StreamError"):
            continue  # re-exported from _errors
        assert name in defs, f"{name} has no stub"
        node = defs[name]
        if inspect.isfunction(obj):
            stub_params = [a.arg for a in node.args.args]
            assert stub_params == list(inspect.signature(obj).parameters), name
        elif name in ("Encoder", "Decoder"):
            stubbed = {n.name for n in node.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
            public = {a for a in dir(obj) if not a.startswith("_")}
            assert stubbed == public, name
