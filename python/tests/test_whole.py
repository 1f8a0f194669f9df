"""Whole buffers: the tools' streams, every method's round trips, and every way decoding can fail."""

import array
import os
import re
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import rangekit
from conftest import ADAPTIVE, CODERS, INFO, INPUTS, STATIC, TOOLS, bin_dir, text_like, tool_stream


def test_the_table_lists_the_suite():
    # The module's tools are the tools the build made (its tools.txt lists
    # them in the registry's order), whatever they are.
    if bin_dir() and (bin_dir() / "tools.txt").is_file():
        assert TOOLS == (bin_dir() / "tools.txt").read_text().split(), "the module and the tools come from other registries"
    assert len(set(CODERS)) == len(CODERS)
    for c in rangekit.coders():
        assert c.max_total == c.rescale_threshold
        if c.family == "interval":
            assert (c.length_limit is None) == c.rescales
    assert INFO["rc32"].max_total == 2**24 and INFO["rcnocarry"].max_total == 65535
    assert INFO["rcfloat"].halves_early and not INFO["rc64"].halves_early


def test_each_method_says_its_family_model_and_block():
    infos = rangekit.coders()
    assert {c.family for c in infos} == {"interval", "rans"}
    assert {c.model for c in infos} == {"adaptive-order0", "static-order0"}
    # The tools' methods first, in the registry's order, then the others.
    tools = [c.tool for c in infos]
    assert tools == sorted(tools, reverse=True) and any(tools) and not all(tools)
    for c in infos:
        assert isinstance(c.block_size, int) and isinstance(c.tool, bool)
        # Each tool is the adaptive model with an interval coder; a static
        # model codes blocks and has none of the adaptive model's traits.
        assert c.tool == (c.family == "interval") == (c.model == "adaptive-order0") == (c.block_size == 0), c
        if c.model == "static-order0":
            assert c.block_size >= 1 << 16 and c.block_size & (c.block_size - 1) == 0, c
            assert (c.rescale_threshold, c.max_total, c.rescales, c.length_limit, c.halves_early, c.trims_tail) == (
                0, 0, False, None, False, False), c
            assert c.may_refuse
    # The name is the model's and the coder's: static0-rans4, say.
    for c in infos:
        if not c.tool:
            assert c.name.startswith("static0-" + c.family), c.name


@pytest.mark.parametrize("coder", CODERS)
def test_every_method_round_trips(coder):
    for label, data in INPUTS.items():
        stream = rangekit.encode(coder, data)
        assert rangekit.decode(coder, stream) == data, label
        assert rangekit.decode(INFO[coder], bytearray(stream)) == data, label


@pytest.mark.parametrize("coder", STATIC)
def test_a_static_method_across_its_blocks(coder):
    """Inputs of one block less a byte to three blocks and more, each block
    of its own statistics: every one round-trips, and a stream is its blocks'."""
    block = INFO[coder].block_size
    rng = np.random.default_rng(4)
    parts = [text_like(8, block), rng.integers(0, 4, block, dtype=np.uint8).tobytes(), bytes(block),
             rng.integers(0, 256, block, dtype=np.uint8).tobytes()]
    whole = b"".join(parts)
    for n in [block - 1, block, block + 1, 2 * block + 7, len(whole)]:
        data = whole[:n]
        stream = rangekit.encode(coder, data)
        assert rangekit.decode(coder, stream) == data, n
    # A block's stream is its own: the whole stream is the blocks' streams
    # end to end, each without its end marker (one zero byte), then one.
    alone = [rangekit.encode(coder, p) for p in parts]
    assert all(s[-1] == 0 for s in alone)
    assert rangekit.encode(coder, whole) == b"".join(s[:-1] for s in alone) + b"\0"
    # The zeros' block costs its head and the coder's states, the uniform
    # one about its length.
    assert len(alone[2]) < 200 and len(alone[3]) > block

def test_the_version_is_the_projects():
    root = Path(os.environ.get("RANGEKIT_SOURCE_DIR") or Path(__file__).resolve().parents[2])
    cmake = root / "CMakeLists.txt"
    if not cmake.is_file():
        pytest.skip(f"no source tree at {root} to read the project's version from")
    version = re.search(r"^project\(rangekit VERSION ([0-9.]+)", cmake.read_text(), re.MULTILINE).group(1)
    assert rangekit.__version__ == version
    assert rangekit._rangekit.__version__ == version


@pytest.mark.parametrize("coder", TOOLS)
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


class NamedBy:
    def __init__(self, name):
        self.name = name


def released():
    m = memoryview(b"abc")
    m.release()
    return m


# Each wrong argument, the error it raises and what the message says: the
# argument's name and the bound or the kind of value wanted.
ENCODER, DECODER = "Encoder('rc32')", "Decoder('rc32', b'ab')"
WRONG_ARGUMENTS = [
    ("encode('rc32', a[::2])", BufferError, r"data must be one contiguous block of memory; this numpy.ndarray is a strided view"),
    ("encode('rc32', memoryview(bytes(100))[::3])", BufferError, "data must be one contiguous block"),
    ("decode('rc32', np.zeros((10, 10), np.uint8)[::2])", BufferError, "stream must be one contiguous block"),
    ("encode('rc32', released())", ValueError, "data: operation forbidden on released memoryview"),
    ("decode('rc32', released())", ValueError, "stream: operation forbidden on released memoryview"),
    ("encode('rc32', 'text')", TypeError, "data must be a bytes-like object .* got str"),
    ("encode('rc32', 42)", TypeError, "data must be a bytes-like object .* got int"),
    ("encode('rc32', None)", TypeError, "data must be a bytes-like object .* got NoneType"),
    ("encode('rc32', [1, 2, 3])", TypeError, "data must be a bytes-like object .* got list"),
    ("encode('rc31', b'x')", ValueError, "unknown coder 'rc31'; the coders are rc32, rc64"),
    ("encode(32, b'x')", TypeError, "coder must be a coder's name .str."),
    ("encode(NamedBy(5), b'x')", TypeError, r"coder.name must be a coder's name \(str\).*this NamedBy's name is a int"),
    ("decode('rc32', b'', max_output=-1)", ValueError, r"max_output must lie in \[0, 2\*\*64 - 1\] \(or None for no limit\), got -1"),
    ("decode('rc32', b'', max_output=2**64)", ValueError, r"max_output must lie in \[0, 2\*\*64 - 1\].*got 18446744073709551616"),
    ("decode('rc32', b'', max_output=1.5)", TypeError, "max_output must be an integer, got float"),
    ("trace('rc32', b'', start=2**64)", ValueError, r"start must lie in \[0, 2\*\*64 - 1\]"),
    ("trace('rc32', b'', start=-1)", ValueError, r"start must lie in \[0, 2\*\*64 - 1\], got -1"),
    ("trace('rc32', b'', count=-1)", ValueError, r"count must lie in \[0, 2\*\*64 - 1\] \(or None for every symbol\)"),
    (ENCODER + ".encode(0, 1, np.uint64(2**64 - 1))", ValueError, r"total must lie in \[0, 2\*\*32 - 1\], got 18446744073709551615"),
    (ENCODER + ".encode(2**63, 1, 2)", ValueError, r"cum must lie in \[0, 2\*\*32 - 1\], got 9223372036854775808"),
    (ENCODER + ".encode(0, 0.5, 2)", TypeError, "freq must be an integer, got float"),
    (DECODER + ".target(2**63)", ValueError, r"total must lie in \[0, 2\*\*32 - 1\], got 9223372036854775808"),
    (DECODER + ".target(np.uint64(2**64 - 1))", ValueError, r"total must lie in \[0, 2\*\*32 - 1\]"),
    (DECODER + ".consume(0, 2**70, 2)", ValueError, r"freq must lie in \[0, 2\*\*32 - 1\]"),
    (ENCODER + ".encode_many((i for i in range(3)), [1], [2])", TypeError, "cums must be a sequence of integers .* got generator"),
    (ENCODER + ".encode_many([0], {1: 2}, [2])", TypeError, "freqs must be a sequence of integers .* got dict"),
    (ENCODER + ".encode_many([0], [1], None)", TypeError, "totals must be a sequence of integers .* got NoneType"),
    (ENCODER + ".encode_many('abc', [1], [2])", TypeError, "cums must be a sequence of integers .* got str"),
    (ENCODER + ".encode_many([2**70], [1], [2])", ValueError, r"cums\[0\] must lie in \[0, 2\*\*32 - 1\], got 1180591620717411303424"),
    (ENCODER + ".encode_many(np.zeros((2, 2), np.uint32), [1, 1], [2, 2])", ValueError, "cums must be one-dimensional, got 2 dimensions"),
]


@pytest.mark.parametrize("call, error, message", WRONG_ARGUMENTS, ids=[c for c, _, _ in WRONG_ARGUMENTS])
def test_a_wrong_argument_is_named(call, error, message):
    scope = {"np": np, "a": np.arange(100, dtype=np.uint8), "released": released, "NamedBy": NamedBy,
             **{n: getattr(rangekit, n) for n in rangekit.__all__}}
    with pytest.raises(error, match=message):
        eval(call, scope)


def test_any_one_block_of_memory_serves():
    """A Fortran-ordered array is one block too: its bytes as they lie."""
    f = np.asfortranarray(np.arange(120, dtype=np.uint8).reshape(10, 12))
    assert not f.flags.c_contiguous
    assert rangekit.encode("rc32", f) == rangekit.encode("rc32", f.tobytes(order="A"))
    enc = rangekit.Encoder("rc32")
    # can_encode answers for any integer: no, outside what a coder splits.
    assert not enc.can_encode(2**63, 1, 2) and not enc.can_encode(0, 1, np.uint64(2**64 - 1))
    assert not enc.can_encode(-1, 1, 2)
    with pytest.raises(TypeError, match="cum must be an integer"):
        enc.can_encode(None, 1, 2)
    assert rangekit.decode("rc32", rangekit.encode("rc32", b"ab"), max_output=2**64 - 1) == b"ab"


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
    # Garbage never runs away past the limit, whatever the coder.
    try:
        out = rangekit.decode(coder, bytes(range(200)) * 3, max_output=100000)
        assert len(out) <= 100000
    except (rangekit.StreamError, rangekit.OutputLimitError):
        pass


@pytest.mark.parametrize("coder", ADAPTIVE)
def test_ideal_bits_bounds_the_stream(coder):
    data = INPUTS["text-like"]
    ideal = rangekit.ideal_bits(coder, data)
    stream_bits = 8 * len(rangekit.encode(coder, data))
    # The stream may undercut the ideal by its tail: the bytes a decoder reads
    # past the end (0xFF) are left out.
    assert 0.9 * stream_bits < ideal <= stream_bits + 16
    assert rangekit.ideal_bits(coder, b"") == pytest.approx(np.log2(257))
    # The adaptive model is rebuilt by the decoder: nothing on the side.
    assert rangekit.side_bits(coder, data) == 0


@pytest.mark.parametrize("coder", STATIC)
def test_ideal_and_side_bits_bound_a_static_stream(coder):
    """A static stream is its tables (side_bits) and its payloads, which
    cost the ideal under the tables and what the coder loses: its states'
    flush and each payload's length, some bytes a block."""
    block = INFO[coder].block_size
    rng = np.random.default_rng(6)
    inputs = {**INPUTS, "three blocks": text_like(7, 2 * block) + rng.integers(0, 9, block // 2, dtype=np.uint8).tobytes()}
    for label, data in inputs.items():
        ideal, side = rangekit.ideal_bits(coder, data), rangekit.side_bits(coder, data)
        stream_bits = 8 * len(rangekit.encode(coder, data))
        blocks = -(-len(data) // block)
        assert ideal + side <= stream_bits <= ideal + side + 8 * 200 * blocks, label
        # The end marker alone when there is no block; a table and a length a block.
        assert side == 8 if not data else 8 * 3 * blocks < side < 8 * 400 * blocks, label
    assert rangekit.ideal_bits(coder, b"") == 0
    # A block of one byte value costs nothing ideally; its table says it all.
    assert rangekit.ideal_bits(coder, bytes(1000)) == 0
    # The text's ideal under its table is near its entropy, a little above.
    data = INPUTS["text-like"]
    counts = np.bincount(np.frombuffer(data, np.uint8), minlength=256)
    p = counts[counts > 0] / len(data)
    entropy = -(counts[counts > 0] * np.log2(p)).sum()
    assert entropy <= rangekit.ideal_bits(coder, data) < 1.002 * entropy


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
