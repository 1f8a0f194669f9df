"""What the tests share: the methods by trait, the tools to compare with, inputs, the tools' model."""

import os
import random
import subprocess
from pathlib import Path

import numpy as np
import pytest

import rangekit

# Every method; those a tool of the build writes too; those of the interval
# family (what Encoder, Decoder and trace take); those of the tools' adaptive
# model; those of a static model, a table per block.
CODERS = [c.name for c in rangekit.coders()]
TOOLS = [c.name for c in rangekit.coders() if c.tool]
INTERVAL = [c.name for c in rangekit.coders() if c.family == "interval"]
ADAPTIVE = [c.name for c in rangekit.coders() if c.block_size == 0]
STATIC = [c.name for c in rangekit.coders() if c.block_size != 0]
INFO = {c.name: c for c in rangekit.coders()}


def bin_dir():
    """Where CTest says the tools are; None in an installed package's run."""
    d = os.environ.get("RANGEKIT_BIN_DIR")
    return Path(d) if d else None


@pytest.fixture
def tools():
    """Runs a tool (or rctrace) of the build: tools(name, *args) -> exit code."""
    d = bin_dir()
    if d is None:
        pytest.skip("RANGEKIT_BIN_DIR is not set: no tools to compare with (CTest sets it)")

    def run(name, *args, **kw):
        return subprocess.run([str(d / name), *map(str, args)], **kw)

    return run


def tool_stream(tools, tmp_path, coder, data):
    src, out = tmp_path / "in", tmp_path / "out"
    src.write_bytes(data)
    assert tools(coder, "e", src, out).returncode == 0
    return out.read_bytes()


def text_like(seed, n):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + rng.choice([b" ", b" ", b" ", b", ", b".\n"])
    return bytes(out[:n])


INPUTS = {
    "empty": b"",
    "one byte": b"a",
    "all byte values": bytes(range(256)),
    "runs of 00 and FF": bytes(3000) + b"\xff" * 3000,
    "text-like": text_like(1, 30000),
    "uniform": np.random.default_rng(2).integers(0, 256, 40000, dtype=np.uint8).tobytes(),
}


class ToolsModel:
    """The tools' adaptive order-0 model: 257 counters from 1, the end-of-stream
    symbol 256 last and never counted, halved (x -> x // 2 + 1) as soon as the
    total exceeds the coder's threshold."""

    def __init__(self, coder):
        self.threshold = INFO[coder].rescale_threshold
        self.freq = np.ones(257, dtype=np.int64)
        self.total = 257

    def symbol(self, s):
        return int(self.freq[:s].sum()), int(self.freq[s]), self.total

    def find(self, t):
        """The symbol whose [cum, cum + freq) holds t, with its cum and freq."""
        s = int(np.searchsorted(np.cumsum(self.freq), t, side="right"))
        cum, freq, _ = self.symbol(s)
        return s, cum, freq

    def update(self, s):
        self.freq[s] += 1
        self.total += 1
        if self.total > self.threshold:
            self.freq = self.freq // 2 + 1
            self.total = int(self.freq.sum())


def model_steps(coder, data):
    """The (cum, freq, total) the tools' model hands the coder for `data`, as
    three arrays, the end-of-stream symbol last."""
    m = ToolsModel(coder)
    steps = []
    for s in list(data) + [256]:
        steps.append(m.symbol(s))
        if s != 256:
            m.update(s)
    cums, freqs, totals = (np.array(col, dtype=np.uint32) for col in zip(*steps))
    return cums, freqs, totals
