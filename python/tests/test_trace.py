"""trace(): the rows rctrace prints, as numpy columns, and where the bits go (the interval coders)."""

import csv
import io

import numpy as np
import pytest

import rangekit
from conftest import INFO, INPUTS, INTERVAL, text_like


def rctrace_rows(tools, tmp_path, coder, data, decode):
    src = tmp_path / "in"
    src.write_bytes(data)
    r = tools("rctrace", coder, "d" if decode else "e", src, "--csv", capture_output=True)
    assert r.returncode == 0, r.stderr
    return list(csv.DictReader(io.StringIO(r.stdout.decode())))


def number(text, hex_text=None):
    """A register as the CSV prints it: hex integers, decimal counts, exact
    decimals for floating-point values (with a hex-float twin)."""
    if hex_text:
        return float.fromhex(hex_text)
    if text.startswith("0x") or text.startswith("-0x"):
        return int(text, 16)
    return float(text) if "." in text else int(text)


def register(row, name, suffix):
    return number(row[f"{name}_{suffix}"], row.get(f"{name}_{suffix}_hex"))


@pytest.mark.parametrize("coder", INTERVAL)
@pytest.mark.parametrize("decode", [False, True], ids=["encoding", "decoding"])
def test_columns_are_rctraces_rows(coder, decode, tools, tmp_path):
    data = text_like(9, 3000) + bytes(range(256))
    given = rangekit.encode(coder, data) if decode else data
    rows = rctrace_rows(tools, tmp_path, coder, given, decode)
    t = rangekit.trace(coder, given, decode=decode)
    symbols = [r for r in rows if r["event"] == "symbol"]
    assert len(t) == len(symbols) == len(data) + 1
    bits = t.unit == "bit"
    for name in ["pos", "cum", "freq", "total"]:
        assert t[name].tolist() == [int(r[name]) for r in symbols], name
    assert t["symbol"].tolist() == [256 if r["symbol"] == "EOF" else int(r["symbol"]) for r in symbols]
    assert t["model_halved"].tolist() == ["model" in r["halved"] for r in symbols]
    for reg in t.registers:
        for suffix in ["before", "after"]:
            col = t[f"{reg}_{suffix}"]
            want = [register(r, reg, suffix) for r in symbols]
            if col.dtype.kind == "i":  # a signed register printed in hex (acbits' marker): its 32-bit pattern
                want = [w - 2**32 if w >= 2**31 else w for w in want]
            assert col.tolist() == want, (reg, suffix)
    for name in ["lower", "width"]:
        known = t[f"{name}_known"]
        assert known.tolist() == [r[name] != "" for r in symbols], name
        want = [number(r[name], r.get("width_hex") if name == "width" else None) for r in symbols if r[name] != ""]
        assert t[name][known].tolist() == want, name
    assert t["steps"].tolist() == [int(r["steps"]) if r["steps"] else -1 for r in symbols]
    unit_col = "bits" if bits else "bytes"
    per_unit = 1 if bits else 2
    assert t["units"].tolist() == [len(r[unit_col]) // per_unit for r in symbols]
    assert t["past_end"].tolist() == [int(r["past_end"]) for r in symbols]
    # Every unit moved, start to flush, in order.
    text = "".join(r[unit_col] for r in rows)
    moved = [int(b) for b in text] if bits else list(bytes.fromhex(text))
    assert t.moved.tolist() == moved
    def as_held(reg, v):
        return v - 2**32 if t[f"{reg}_after"].dtype.kind == "i" and v >= 2**31 else v

    start = next(r for r in rows if r["event"] == "start")
    assert t.start == {reg: as_held(reg, register(start, reg, "after")) for reg in t.registers}
    flush = [r for r in rows if r["event"] == "flush"]
    if decode:
        assert t.flush is None and not flush
    else:
        assert t.flush == {reg: as_held(reg, register(flush[0], reg, "after")) for reg in t.registers}
        assert t.stream_bytes == len(rangekit.encode(coder, data))


@pytest.mark.parametrize("coder", INTERVAL)
def test_where_the_bits_go(coder):
    data = INPUTS["text-like"]
    t = rangekit.trace(coder, data)
    ideal = t["ideal_bits"]
    assert ideal.tolist() == pytest.approx(np.log2(t["total"] / t["freq"]).tolist())
    assert ideal.sum() == pytest.approx(rangekit.ideal_bits(coder, data))
    spent = t["spent_bits"]
    assert np.all(np.isfinite(spent))
    assert np.all(np.diff(spent) > 0)  # every symbol costs something
    overhead = spent - np.cumsum(ideal)
    # A coder loses a little on each symbol, never gains much, and its
    # stream's length is what it spent, give or take its tail.
    assert -1e-6 < overhead[-1] < 0.01 * spent[-1]
    assert abs(8 * t.stream_bytes - spent[-1]) < 40


def test_a_window_of_symbols():
    data = text_like(3, 5000)
    whole = rangekit.trace("rc64", data)
    part = rangekit.trace("rc64", data, start=100, count=50)
    assert part["pos"].tolist() == list(range(100, 150))
    for name, col in part.columns.items():
        want = whole[name][100:150]
        if name == "spent_bits":  # counted from the window's first symbol
            want = want - whole[name][99]
        assert col.tolist() == pytest.approx(want.tolist(), nan_ok=True), name
    assert len(rangekit.trace("rc64", data, start=10**9)) == 0
    with pytest.raises(ValueError):
        rangekit.trace("rc64", data, start=-1)


@pytest.mark.parametrize("coder", [c for c in INTERVAL if INFO[c].may_refuse])
def test_a_refused_stream_keeps_its_rows(coder):
    for stream in [b"", bytes(8), bytes(64)]:
        try:
            rangekit.trace(coder, stream, decode=True, count=100000)
        except rangekit.StreamError as e:
            assert e.trace is not None and e.trace.decoding and e.trace.coder == coder
            return
    pytest.fail(f"{coder} refused none of the streams tried")


@pytest.mark.parametrize("decode", [False, True], ids=["encoding", "decoding"])
def test_moved_and_stream_bytes_say_what_the_run_did(decode):
    """moved holds the units of the rows kept; stream_bytes is the stream's
    length, or what the run had moved when it stopped after its window."""
    data = text_like(4, 5000)
    stream = rangekit.encode("rc32", data)
    given = stream if decode else data
    whole = rangekit.trace("rc32", given, decode=decode)
    assert not whole.stopped and whole.stream_bytes == len(stream)
    assert len(whole.moved) == whole.start_units + whole["units"].sum() + whole.flush_units
    part = rangekit.trace("rc32", given, decode=decode, start=1000, count=100)
    assert part.stopped and len(part) == 100
    assert part.start == {} and part.flush is None and part.start_units == part.flush_units == 0
    first = whole.start_units + int(whole["units"][:1000].sum())
    assert part.moved.tolist() == whole.moved[first : first + int(part["units"].sum())].tolist()
    # The bytes up to the window's end: about 1100 symbols' worth of the stream.
    assert 0 < part.stream_bytes < len(stream)
    assert abs(part.stream_bytes - whole["spent_bits"][1099] / 8) < 8
    # A window that reaches the end runs to the end.
    tail = rangekit.trace("rc32", given, decode=decode, start=len(data) - 10, count=100)
    assert not tail.stopped and tail.stream_bytes == len(stream)
