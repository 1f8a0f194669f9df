"""The example script: traces a file with every interval coder and draws a PNG."""

import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import rangekit


def example_dir():
    root = os.environ.get("RANGEKIT_SOURCE_DIR")
    return Path(root) / "examples" if root else Path(__file__).resolve().parents[2] / "examples"


def varied_text(n):
    rng = random.Random(7)
    words = "the quick brown fox jumps over a lazy dog while seven zebras quietly waxed 0123 4567 89".split()
    out = []
    while sum(map(len, out)) < n:
        w = rng.choice(words)
        out.append(w.capitalize() if rng.random() < 0.1 else w)
        out.append(rng.choice([" ", " ", " ", ", ", ".\n", "; "]))
    return "".join(out)[:n].encode()


def test_where_the_bits_go_draws_a_picture(tmp_path):
    image = pytest.importorskip("matplotlib.image", reason="matplotlib is not installed: the example needs it")
    script = example_dir() / "where_the_bits_go.py"
    assert script.is_file(), script
    src, out = tmp_path / "text.txt", tmp_path / "out.png"
    src.write_bytes(varied_text(6000))

    run = subprocess.run(
        [sys.executable, str(script), str(src), "-o", str(out)],
        env=os.environ.copy(),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr
    # Every coder that traces: the interval family's.
    for c in rangekit.coders():
        if c.family == "interval":
            assert c.name in run.stdout, f"the example leaves out {c.name}"
    assert str(out) in run.stdout

    assert out.is_file()
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = image.imread(out)
    assert pixels.shape[0] > 100 and pixels.shape[1] > 100


def test_an_unreadable_input_is_refused(tmp_path):
    pytest.importorskip("matplotlib", reason="matplotlib is not installed: the example needs it")
    script = example_dir() / "where_the_bits_go.py"
    run = subprocess.run(
        [sys.executable, str(script), str(tmp_path / "missing"), "-o", str(tmp_path / "out.png")],
        env=os.environ.copy(),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode != 0
    assert "cannot read" in run.stderr
    assert not (tmp_path / "out.png").exists()


def test_it_runs_from_the_tree_as_written(tmp_path):
    """With no INPUT it traces a file the repository has, and it names an
    interpreter that sees Debian's numpy and matplotlib, not whichever
    python3 comes first on PATH."""
    pytest.importorskip("matplotlib", reason="matplotlib is not installed: the example needs it")
    script = example_dir() / "where_the_bits_go.py"
    assert script.read_text().splitlines()[0] == "#!/usr/bin/python3"
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=os.environ.copy(), capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    pngs = list(tmp_path.glob("*.bits.png"))
    assert len(pngs) == 1 and pngs[0].read_bytes()[:4] == b"\x89PNG", run.stdout
