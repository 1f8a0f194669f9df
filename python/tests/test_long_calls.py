"""Long calls: Ctrl-C stops them at once, and what they make is made in place.

A 750-byte rc64 stream (data/zeros_1e9.rc64, rangekit.encode("rc64",
bytes(10**9))) decodes to a gigabyte: the input of every long call here.
Each call runs in a child interpreter, so that a signal or a crash there
cannot take the test run with it, and its peak memory is its own.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ZEROS = Path(__file__).parent / "data" / "zeros_1e9.rc64"

CHILD_PRELUDE = f"""
import resource, sys
import numpy as np
import rangekit
stream = open({str(ZEROS)!r}, "rb").read()
# A method of a static model (tables per block), taken by its trait.
static = next(c.name for c in rangekit.coders() if c.block_size)
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
"""

# Each call runs for seconds unless stopped.
LONG_CALLS = {
    "decode": 'rangekit.decode("rc64", stream)',
    "decode, limited": 'rangekit.decode("rc64", stream, max_output=2**62)',
    "encode": 'rangekit.encode("rc32", np.zeros(1 << 31, np.uint8))',
    "ideal_bits": 'rangekit.ideal_bits("rc64", np.zeros(1 << 31, np.uint8))',
    # A static method codes a block at a time. Its stream of 2 GiB of zeros
    # is one block's stream (less the end marker) 16384 times, then the end;
    # its ideal and side bits count at some GB/s, so they get 4 GiB to count
    # (zeros never written: no memory).
    "encode, a static method": "rangekit.encode(static, np.zeros(1 << 31, np.uint8))",
    "decode, a static method": "rangekit.decode(static, zero_blocks)",
    "ideal_bits, a static method": "rangekit.ideal_bits(static, np.zeros(1 << 32, np.uint8))",
    "side_bits, a static method": "rangekit.side_bits(static, np.zeros(1 << 32, np.uint8))",
    "trace": 'rangekit.trace("rc64", stream, decode=True)',
    "trace, a window far on": 'rangekit.trace("rc64", stream, decode=True, start=10**9 - 5, count=5)',
    "encode_many": "enc.encode_many(zeros, ones, ones)",
}


def child(code):
    return subprocess.Popen([sys.executable, "-c", CHILD_PRELUDE + code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=os.environ.copy())


def seconds_to_interrupt(setup, call, after="", timeout=60):
    """Runs `setup`, then `call` in a child that sends itself SIGINT 0.3 s into it;
    the seconds from the signal to KeyboardInterrupt (then `after` runs), or None
    when the call ran to its end. The child must end cleanly."""
    code = setup + f"""
import os, signal, threading, time
sent = None
def ctrl_c():
    global sent
    time.sleep(0.3)
    sent = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=ctrl_c, daemon=True).start()
try:
    {call}
    print("ran to its end")
except KeyboardInterrupt:
    waited = time.perf_counter() - sent
    {after}
    print("interrupted", waited)
"""
    p = child(code)
    try:
        out, err = p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert p.returncode == 0, err
    what, *waited = out.split()
    return float(waited[0]) if what == "interrupted" else None


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_ctrl_c_stops_a_long_call(name):
    """SIGINT, sent 0.3 s into the call, ends it with KeyboardInterrupt at once."""
    setup = after = ""
    if name == "decode, a static method":
        setup = ("block = next(c.block_size for c in rangekit.coders() if c.name == static)\n"
                 "zero_blocks = rangekit.encode(static, bytes(block))[:-1] * ((1 << 31) // block) + b'\\0'\n")
    if name == "encode_many":
        # Symbols of probability 1 (cum 0, freq = total = 1): rcdouble codes
        # about 7 * 10**7 a second, writing nothing; zeros costs no memory,
        # ones 400 MB.
        setup = ("enc = rangekit.Encoder('rcdouble'); n = 10**8\n"
                 "zeros, ones = np.zeros(n, np.uint32), np.ones(n, np.uint32)\n"
                 "enc.encode(1, 1, 2)\nbefore = enc.bytes_written\n")
        # All or nothing: the encoder is as it was, and goes on.
        after = "assert enc.bytes_written == before and not enc.finished; enc.encode(0, 1, 2); enc.finish()"
    waited = seconds_to_interrupt(setup, LONG_CALLS[name], after, timeout=60)
    assert waited is not None, f"{name}: the call ran to its end"
    # About 0.05 s on an idle machine; the bound leaves room for a busy one.
    assert waited < 0.5, f"{name}: {waited:.2f} s from SIGINT to KeyboardInterrupt"


def run_child(code, timeout=120):
    p = child(code)
    out, err = p.communicate(timeout=timeout)
    assert p.returncode == 0, err
    return out


OUTPUT = 64 << 20  # bytes: large enough that a second copy shows


@pytest.mark.parametrize("call", [
    # A limited decode's partial output is made the same way as a whole one.
    f"""
try:
    rangekit.decode("rc64", stream, max_output={OUTPUT})
except rangekit.OutputLimitError as e:
    out = e.partial
""",
    f"""
data = np.random.default_rng(1).integers(0, 256, {OUTPUT}, dtype=np.uint8)
base = peak()
out = rangekit.encode("rc32", data)
""",
], ids=["decode", "encode"])
def test_output_is_made_in_its_object(call):
    """The output's bytes object is the only copy of the output at the peak."""
    code = "base = peak()\n" + call + "print(len(out), peak() - base)\n"
    size, grew = map(int, run_child(code).split())
    assert size >= OUTPUT
    assert grew < 1.3 * size + (16 << 20), f"{grew / 2**20:.0f} MiB at the peak for {size / 2**20:.0f} MiB of output"


def test_a_trace_is_about_its_columns():
    """The columns are built in place, and nothing is kept for rows before the window."""
    code = """
s = rangekit.encode("rc64", bytes(10**6))
base = peak()
t = rangekit.trace("rc64", s, decode=True)
held = sum(a.nbytes for a in t.columns.values()) + t.moved.nbytes
print(len(t), held, peak() - base)
del t
"""
    rows, held, grew = map(int, run_child(code).split())
    assert rows == 10**6 + 1
    assert grew < 1.3 * held + (16 << 20), f"{grew / rows:.0f} bytes a row at the peak, {held / rows:.0f} held"
    # The docstring's figure for rc64 decoding.
    assert held / rows == pytest.approx(116, abs=1)

    code = """
base = peak()
t = rangekit.trace("rc64", stream, decode=True, start=3 * 10**7 - 5, count=5)
assert len(t) == 5 and t.stopped
print(peak() - base)
"""
    assert int(run_child(code)) < 16 << 20
