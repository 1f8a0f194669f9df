"""Whole buffers: the tools' streams, round trips, and every way decoding can fail."""

import array
import threading
import time

import numpy as np
import pytest

import rangekit
from conftest import CODERS, INFO, INPUTS, tool_stream


def test_the_table_lists_the_suite():
    names = [c.name for c in rangekit.coders()]
    assert names == ["rc32", "rc64", "rcfloat", "rcdouble", "acbits", "rcnocarry"]
    for c in rangekit.coders():
        assert c.max_total == c.rescale_threshold
        assert (c.length_limit is None) == c.rescales
    assert INFO["rc32"].max_total == 2**24 and INFO["rcnocarry"].max_total == 65535
    assert INFO["rcfloat"].halves_early and not INFO["rc64"].halves_early


@pytest.mark.parametrize("coder", CODERS)
def test_streams_are_the_tools_streams(coder, tools, tmp_path):
    for label, data in INPUTS.items():
        stream = rangekit.encode(coder, data)
        assert stream == tool_stream(tools, tmp_path, coder, data), label
        assert rangekit.decode(coder, stream) == data, label


@pytest.mark.parametrize("coder", CODERS)
def test_random_round_trips(coder):
    rng = np.random.default_rng(11)
    for n in [1, 2, 17, 1000, 70000]:
        for alphabet in [2, 16, 256]:
            data = rng.integers(0, alphabet, n, dtype=np.uint8).tobytes()
            assert rangekit.decode(coder, rangekit.encode(coder, data)) == data


def test_every_buffer_kind_gives_the_same_stream():
    data = INPUTS["text-like"][:5000]
    want = rangekit.encode("rc64", data)
    kinds = [bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8), array.array("B", data),
             memoryview(bytearray(data))[100:4000]]
    for k in kinds[:-1]:
        assert rangekit.encode("rc64", k) == want
    assert rangekit.encode("rc64", kinds[-1]) == rangekit.encode("rc64", data[100:4000])
    assert rangekit.decode("rc64", bytearray(want)) == data
    assert rangekit.decode("rc64", np.frombuffer(want, dtype=np.uint8)) == data
    # A coder may be named by its CoderInfo too.
    assert rangekit.encode(rangekit.coders()[1], data) == want


def test_non_contiguous_and_non_buffers_are_refused():
    a = np.arange(100, dtype=np.uint8)
    with pytest.raises(BufferError):
        rangekit.encode("rc32", a[::2])
    with pytest.raises(BufferError):
        rangekit.encode("rc32", memoryview(bytes(100))[::3])
    with pytest.raises(BufferError):
        rangekit.decode("rc32", np.zeros((10, 10), dtype=np.uint8).T)
    for not_a_buffer in ["text", 42, None, [1, 2, 3]]:
        with pytest.raises(TypeError):
            rangekit.encode("rc32", not_a_buffer)
    with pytest.raises(ValueError, match="unknown coder 'rc31'; the coders are rc32, rc64"):
        rangekit.encode("rc31", b"x")
    with pytest.raises(TypeError):
        rangekit.encode(32, b"x")


@pytest.mark.parametrize("coder", [c for c in CODERS if INFO[c].may_refuse])
def test_a_foreign_stream_raises_stream_error(coder):
    for stream in [b"", bytes(8), bytes(64)]:
        try:
            rangekit.decode(coder, stream, max_output=1 << 20)
        except rangekit.StreamError as e:
            assert isinstance(e, ValueError)
            assert coder in str(e)
            return
        except rangekit.OutputLimitError:
            pass
    pytest.fail(f"{coder} refused none of the streams tried")


@pytest.mark.parametrize("coder", CODERS)
def test_the_output_limit(coder):
    data = bytes(5000) + b"tail"
    stream = rangekit.encode(coder, data)
    assert rangekit.decode(coder, stream, max_output=len(data)) == data
    with pytest.raises(rangekit.OutputLimitError) as e:
        rangekit.decode(coder, stream, max_output=len(data) - 1)
    assert e.value.partial == data[: len(data) - 1]
    assert e.value.limit == len(data) - 1
    assert "max_output" in str(e.value)
    with pytest.raises(rangekit.OutputLimitError):
        rangekit.decode(coder, stream, max_output=0)
    with pytest.raises(ValueError, match="max_output must be at least 0"):
        rangekit.decode(coder, stream, max_output=-1)
    # Garbage never runs away past the limit, whatever the coder.
    try:
        out = rangekit.decode(coder, bytes(range(200)) * 3, max_output=100000)
        assert len(out) <= 100000
    except (rangekit.StreamError, rangekit.OutputLimitError):
        pass


@pytest.mark.parametrize("coder", CODERS)
def test_ideal_bits_bounds_the_stream(coder):
    data = INPUTS["text-like"]
    ideal = rangekit.ideal_bits(coder, data)
    stream_bits = 8 * len(rangekit.encode(coder, data))
    # The stream may undercut the ideal by its tail: the bytes a decoder reads
    # past the end (0xFF) are left out.
    assert 0.9 * stream_bits < ideal <= stream_bits + 16
    assert rangekit.ideal_bits(coder, b"") == pytest.approx(np.log2(257))


def test_coding_releases_the_gil():
    """A Python thread keeps running while a large buffer is coded."""
    data = np.random.default_rng(3).integers(0, 256, 8 << 20, dtype=np.uint8).tobytes()
    stamps, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    try:
        time.sleep(0.01)
        begin = time.perf_counter()
        stream = rangekit.encode("rc32", data)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    inside = [s for s in stamps if begin + 0.005 < s < end - 0.005]
    assert end - begin > 0.02, "the input coded too fast to tell"
    assert len(inside) >= 3, f"the other thread ran {len(inside)} times during {end - begin:.3f} s of coding"
    assert rangekit.decode("rc32", stream) == data
