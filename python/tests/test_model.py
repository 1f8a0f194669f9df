"""A model of the caller's own behind the interval coders' records."""

import time

import numpy as np
import pytest

import rangekit
from conftest import CODERS, INFO, INPUTS, INTERVAL, ToolsModel, model_steps, text_like

# Inputs on which rcfloat never halves its model early: the early halving
# belongs to the tools' driver, which an Encoder leaves to its caller.
SHORT = {k: v for k, v in INPUTS.items() if len(v) <= 40000}


@pytest.mark.parametrize("coder", INTERVAL)
def test_the_tools_model_gives_the_tools_stream(coder):
    for label, data in SHORT.items():
        cums, freqs, totals = model_steps(coder, data)
        many = rangekit.Encoder(coder)
        many.encode_many(cums, freqs, totals)
        one = rangekit.Encoder(coder)
        for c, f, t in zip(cums[:2000].tolist(), freqs[:2000].tolist(), totals[:2000].tolist()):
            one.encode(c, f, t)
        one.encode_many(cums[2000:], freqs[2000:], totals[2000:])
        want = rangekit.encode(coder, data)
        assert many.finish() == want, label
        assert one.finish() == want, label


@pytest.mark.parametrize("coder", [c for c in INTERVAL if INFO[c].rescales and not INFO[c].halves_early])
def test_the_tools_model_through_its_halvings(coder):
    data = text_like(5, 150000)  # the 16-bit model halves twice
    cums, freqs, totals = model_steps(coder, data)
    assert totals.max() == 65535 and totals[-1] < 65535
    enc = rangekit.Encoder(coder)
    enc.encode_many(cums, freqs, totals)
    assert enc.finish() == rangekit.encode(coder, data)


@pytest.mark.parametrize("coder", INTERVAL)
def test_the_tools_stream_decodes_with_the_model(coder):
    data = INPUTS["text-like"][:3000] + bytes(range(256))
    dec = rangekit.Decoder(coder, rangekit.encode(coder, data))
    m, out = ToolsModel(coder), bytearray()
    while True:
        s, cum, freq = m.find(dec.target(m.total))
        dec.consume(cum, freq, m.total)
        if s == 256:
            break
        out.append(s)
        m.update(s)
    assert bytes(out) == data


@pytest.mark.parametrize("coder", INTERVAL)
def test_any_model_round_trips(coder):
    """Random distributions with totals up to the coder's limit, a new one for
    every symbol: each symbol decodes to the one encoded."""
    rng = np.random.default_rng(hash(coder) % 1000)
    max_total = INFO[coder].max_total
    for run in range(30):
        n = int(rng.integers(0, 400))
        totals = rng.choice([2, 3, 255, 256, 65535, max_total, max_total - 1], n).astype(np.uint64)
        totals = np.minimum(totals, max_total)
        freqs = np.maximum(1, (totals * rng.choice([1e-9, 0.01, 0.5, 0.9, 1.0], n)).astype(np.uint64))
        cums = (rng.random(n) * (totals - freqs + 1)).astype(np.uint64)
        enc = rangekit.Encoder(coder)
        kept = []
        for c, f, t in zip(cums.tolist(), freqs.tolist(), totals.tolist()):
            if enc.can_encode(c, f, t):  # rcfloat may round a width away
                enc.encode(c, f, t)
                kept.append((c, f, t))
        dec = rangekit.Decoder(coder, enc.finish())
        for i, (c, f, t) in enumerate(kept):
            target = dec.target(t)
            assert c <= target < c + f, f"run {run}, symbol {i}"
            dec.consume(c, f, t)


@pytest.mark.parametrize("coder", [c for c in CODERS if INFO[c].family != "interval"])
def test_a_method_of_another_family_is_refused(coder):
    """Encoder, Decoder and trace run an interval coder's record: any other
    method, by name or by its CoderInfo, is a ValueError that names it and
    the family wanted, and the module goes on."""
    family = INFO[coder].family
    calls = {
        "Encoder": lambda c: rangekit.Encoder(c),
        "Decoder": lambda c: rangekit.Decoder(c, rangekit.encode(c, b"abc")),
        "trace": lambda c: rangekit.trace(c, b"abc"),
        "trace, decoding": lambda c: rangekit.trace(c, rangekit.encode(c, b"abc"), decode=True),
    }
    for what, call in calls.items():
        for named in (coder, INFO[coder]):
            with pytest.raises(ValueError) as e:
                call(named)
            text = str(e.value)
            assert text.startswith(what.split(",")[0] + " needs a coder of the interval family"), text
            assert coder in text and f"a {family} coder" in text, text
            assert all(c in text for c in INTERVAL), text
    # The same method still codes whole buffers.
    assert rangekit.decode(coder, rangekit.encode(coder, b"abc")) == b"abc"
    # A half-made object stays half made: __init__ refused, no coder behind it.
    e = rangekit.Encoder.__new__(rangekit.Encoder)
    with pytest.raises(ValueError, match=coder):
        e.__init__(coder)
    with pytest.raises(TypeError, match="never initialised"):
        e.encode(0, 1, 2)


# Each bound, as encode and consume refuse it, and what the message names.
BOUNDS = [
    ((0, 0, 10), "freq must be at least 1"),
    ((5, 6, 10), r"cum \+ freq must not exceed total: 5 \+ 6 > 10"),
    ((0, 1, 0), "total must be at least 1"),
    ((-1, 1, 10), r"cum must lie in \[0, 2\*\*32 - 1\], got -1"),
    ((0, 2**32, 10), r"freq must lie in \[0, 2\*\*32 - 1\]"),
    ((0, 1, 2**32), r"total must lie in \[0, 2\*\*32 - 1\]"),
]


@pytest.mark.parametrize("coder", INTERVAL)
def test_encode_refuses_each_bound_and_codes_nothing(coder):
    max_total = INFO[coder].max_total
    cases = BOUNDS + ([((0, 1, max_total + 1), f"total must not exceed {max_total} for {coder}")]
                      if max_total < 2**32 - 1 else [])

    def stream(bad=None):
        enc = rangekit.Encoder(coder)
        enc.encode(3, 4, 10)
        if bad:
            with pytest.raises(ValueError, match=bad[1]):
                enc.encode(*bad[0])
            assert not enc.can_encode(*bad[0])
            outside = any(not 0 <= v < 2**32 for v in bad[0])
            many = r"(cums|freqs|totals)\[1\] must lie in" if outside else "symbol 1 .none of the call's symbols was coded.: " + bad[1]
            with pytest.raises(ValueError, match=many):
                enc.encode_many([9, bad[0][0]], [1, bad[0][1]], [10, bad[0][2]])
        enc.encode(9, 1, 10)
        return enc.finish()

    plain = stream()
    for case in cases:
        assert stream(case) == plain, case
    assert rangekit.Encoder(coder).can_encode(max_total - 1, 1, max_total)


def test_encode_many_checks_its_arrays():
    enc = rangekit.Encoder("rc32")
    with pytest.raises(ValueError, match="one length, got 2, 2 and 1"):
        enc.encode_many([0, 1], [1, 1], [2])
    with pytest.raises(ValueError, match="one-dimensional"):
        enc.encode_many(np.zeros((2, 2), dtype=np.uint32), [1, 1], [2, 2])
    with pytest.raises(TypeError, match="integers"):
        enc.encode_many([0.5], [1], [2])
    with pytest.raises(ValueError, match=r"cums\[1\] must lie in \[0, 2\*\*32 - 1\], got -3"):
        enc.encode_many(np.array([0, -3]), [1, 1], [2, 2])
    with pytest.raises(ValueError, match=r"totals\[0\] must lie"):
        enc.encode_many([0], [1], np.array([2**40], dtype=np.uint64))
    # Any integer type, byte order or alignment and plain lists serve; an
    # empty call codes nothing.
    enc.encode_many(np.array([0, 1], dtype=np.int8), np.array([1, 1], dtype=np.uint16), [2, 2])
    enc.encode_many([], [], [])
    enc.encode_many(np.array([1, 0], dtype=">u4"), np.array([1, 1], dtype=">i8"), np.array([2, 2], dtype=np.uint64))
    unaligned = np.frombuffer(b"\0" + np.array([0, 1], dtype="<u4").tobytes(), dtype="<u4", offset=1)
    assert not unaligned.flags.aligned
    enc.encode_many(unaligned, [1, 1], np.array([2, 2], dtype=np.uint32)[::-1])
    want = rangekit.Encoder("rc32")
    for cum in [0, 1, 1, 0, 0, 1]:
        want.encode(cum, 1, 2)
    assert enc.finish() == want.finish()


def test_a_finished_encoder_codes_nothing():
    enc = rangekit.Encoder("rc64")
    enc.encode(0, 1, 2)
    assert not enc.finished
    enc.finish()
    assert enc.finished
    for call in [lambda: enc.encode(0, 1, 2), lambda: enc.encode_many([0], [1], [2]), enc.finish,
                 lambda: enc.encode_many([], [], []), lambda: enc.encode_many(*[np.zeros(0, np.uint32)] * 3)]:
        with pytest.raises(RuntimeError, match="finished"):
            call()


def test_rcfloat_refuses_a_width_rounded_to_nothing():
    enc = rangekit.Encoder("rcfloat")
    enc.encode(0, 256, 65535)  # leaves a range just above 65536, barely above the total
    empty = next((c for c in range(65535) if not enc.can_encode(c, 1, 65535)), None)
    assert empty is not None
    with pytest.raises(ValueError, match=r"rcfloat cannot split \[%d, %d\) of 65535 at its present width" % (empty, empty + 1)):
        enc.encode(empty, 1, 65535)
    enc.encode(0, 1, 2)
    dec = rangekit.Decoder("rcfloat", enc.finish())
    assert dec.target(65535) < 256
    dec.consume(0, 256, 65535)
    assert dec.target(2) == 0


@pytest.mark.parametrize("coder", INTERVAL)
def test_decoder_checks_each_step(coder):
    enc = rangekit.Encoder(coder)
    enc.encode(2, 3, 10)
    enc.encode(0, 1, 2)
    dec = rangekit.Decoder(coder, enc.finish())
    with pytest.raises(ValueError, match="needs a target first"):
        dec.consume(2, 3, 10)
    with pytest.raises(ValueError, match="total must be at least 1"):
        dec.target(0)
    assert 2 <= dec.target(10) < 5
    with pytest.raises(ValueError, match="the total the target was found for: 10, got 11"):
        dec.consume(2, 3, 11)
    with pytest.raises(ValueError, match=r"does not lie in \[cum, cum \+ freq\) = \[5, 8\)"):
        dec.consume(5, 3, 10)
    with pytest.raises(ValueError, match="freq must be at least 1"):
        dec.consume(2, 0, 10)
    dec.consume(2, 3, 10)
    assert dec.target(2) == 0
    dec.consume(0, 1, 2)


@pytest.mark.parametrize("coder", [c for c in INTERVAL if INFO[c].may_refuse])
def test_decoder_target_raises_stream_error(coder):
    for stream in [b"", bytes(8)]:
        dec = rangekit.Decoder(coder, stream)
        try:
            for _ in range(50):
                dec.consume(dec.target(257), 1, 257)
        except rangekit.StreamError:
            return
    pytest.fail(f"{coder} refused none of the streams tried")


def test_encode_many_is_far_faster_than_a_loop():
    n = 100000
    rng = np.random.default_rng(5)
    totals = np.full(n, 4096, dtype=np.uint32)
    freqs = rng.integers(1, 64, n).astype(np.uint32)
    cums = (rng.random(n) * (4096 - freqs)).astype(np.uint32)
    c, f, t = cums.tolist(), freqs.tolist(), totals.tolist()

    def loop():
        enc = rangekit.Encoder("rc32")
        for i in range(n):
            enc.encode(c[i], f[i], t[i])
        return enc.finish()

    def many():
        enc = rangekit.Encoder("rc32")
        enc.encode_many(cums, freqs, totals)
        return enc.finish()

    def best(fn):
        times = []
        for _ in range(3):
            start = time.perf_counter()
            out = fn()
            times.append(time.perf_counter() - start)
        return min(times), out

    t_loop, s_loop = best(loop)
    t_many, s_many = best(many)
    assert s_loop == s_many
    assert t_loop > 10 * t_many, f"loop {t_loop * 1e3:.1f} ms, encode_many {t_many * 1e3:.1f} ms"


# Each of these on an object whose __init__ never ran, and __init__ again on
# a live one: in a child interpreter, since the fault they guard against is
# a crash (or a read of uninitialised memory).
NEVER = "was never initialised"
AGAIN = "is initialised already"
HALF_MADE = {
    "Decoder.target": ("rangekit.Decoder.__new__(rangekit.Decoder).target(2)", NEVER),
    "Decoder.consume": ("rangekit.Decoder.__new__(rangekit.Decoder).consume(0, 1, 2)", NEVER),
    "Decoder.bytes_read": ("rangekit.Decoder.__new__(rangekit.Decoder).bytes_read", NEVER),
    "Encoder.encode": ("rangekit.Encoder.__new__(rangekit.Encoder).encode(0, 1, 2)", NEVER),
    "Encoder.encode_many": ("rangekit.Encoder.__new__(rangekit.Encoder).encode_many([0], [1], [2])", NEVER),
    "Encoder.finish": ("rangekit.Encoder.__new__(rangekit.Encoder).finish()", NEVER),
    "the core's Encoder": ("_rangekit.Encoder.__new__(_rangekit.Encoder).can_encode(0, 1, 2)", NEVER),
    "a copy": ("copy.copy(rangekit.Encoder('rc32')).encode(0, 1, 2)", "cannot pickle"),
    "Encoder.__init__ again": ("e = rangekit.Encoder('rc32'); e.__init__('rc64')", AGAIN),
    "Decoder.__init__ again": ("d = rangekit.Decoder('rc32', b'ab'); d.__init__('rc64', b'')", AGAIN),
}


@pytest.mark.parametrize("name", list(HALF_MADE))
def test_an_object_without_init_raises(name):
    import subprocess
    import sys

    call, message = HALF_MADE[name]
    code = f"""
import copy, rangekit
from rangekit import _rangekit
try:
    {call}
except TypeError as e:
    print(e)
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, f"{name}: exit {r.returncode}\n{r.stderr}"
    assert message in r.stdout, f"{name}: {r.stdout!r}"


def test_init_on_a_fresh_object_makes_it():
    e, want = rangekit.Encoder.__new__(rangekit.Encoder), rangekit.Encoder("rc64")
    e.__init__("rc64")
    e.encode(0, 1, 2)
    want.encode(0, 1, 2)
    assert e.coder == "rc64" and e.finish() == want.finish()
    d = rangekit.Decoder.__new__(rangekit.Decoder)
    d.__init__(coder="rc32", stream=rangekit.encode("rc32", b"a"))
    assert d.coder == "rc32" and d.target(257) < 257
