"""compress / decompress: the .rk file of <rangekit/file.hpp>, from Python."""

import gzip
import struct

import numpy as np
import pytest

import rangekit
from conftest import CODERS, INPUTS, TOOLS, text_like, tool_stream


def frames(f):
    """(offset, size, stored) of each frame of a well-formed file."""
    out, at = [], 16
    while True:
        size, stored = struct.unpack_from("<II", f, at)
        if size == 0:
            return out
        out.append((at, size, stored))
        at += 16 + stored


@pytest.mark.parametrize("coder", CODERS)
@pytest.mark.parametrize("label", list(INPUTS))
def test_round_trip(coder, label):
    data = INPUTS[label]
    for block in (1000, None):
        f = rangekit.compress(coder, data, block)
        assert rangekit.decompress(f) == data
        expected = -(-len(data) // (block or rangekit.DEFAULT_BLOCK_SIZE))
        assert len(frames(f)) == expected


def test_header_names_the_coder_and_block_size():
    f = rangekit.compress("rcdouble", b"abc")
    assert f[:4] == b"\x8erk\n" and f[4] == 1 and f[5] == 4
    assert struct.unpack_from("<I", f, 8)[0] == rangekit.DEFAULT_BLOCK_SIZE
    info = next(c for c in rangekit.coders() if c.name == "rc64")
    assert rangekit.compress(info, b"abc", 16)[5] == 2  # a CoderInfo names its coder too


def test_buffers_of_every_kind_give_the_same_file():
    data = text_like(3, 5000)
    f = rangekit.compress("rc32", data, 1024)
    for view in (bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8)):
        assert rangekit.compress("rc32", view, 1024) == f
        assert rangekit.decompress(type(view)(f) if not isinstance(view, np.ndarray) else np.frombuffer(f, np.uint8)) == data


@pytest.mark.parametrize("coder", TOOLS)
def test_single_frame_holds_the_tools_stream(coder, tools, tmp_path):
    data = text_like(4, 20000)
    f = rangekit.compress(coder, data)
    [(at, size, stored)] = frames(f)
    assert size == len(data)
    assert f[at + 8 : at + 8 + stored] == tool_stream(tools, tmp_path, coder, data)


@pytest.mark.parametrize("coder", CODERS)
def test_every_method_writes_the_commands_file(coder, tools, tmp_path):
    """A frame holds the method's own stream of its block (encode's), and the
    file is byte for byte what the rangekit command writes with --coder."""
    data = text_like(12, 300000)
    src = tmp_path / "in"
    src.write_bytes(data)
    for block in (None, 100000):
        f = rangekit.compress(coder, data, block)
        size = block or rangekit.DEFAULT_BLOCK_SIZE
        pieces = [data[i : i + size] for i in range(0, len(data), size)]
        assert [f[at + 8 : at + 8 + stored] for at, _, stored in frames(f)] == [rangekit.encode(coder, p) for p in pieces]
        args = [f"--coder={coder}", "-c"] + ([f"--block-size={block}"] if block else []) + [src]
        r = tools("rangekit", *args, capture_output=True)
        assert r.returncode == 0, r.stderr
        assert r.stdout == f, f"{coder}, blocks of {size}: the module's file is not the command's"


def damaged():
    good = rangekit.compress("rc32", text_like(5, 2500), 1000)
    (f0, _, s0), (f1, _, _), _ = frames(good)

    def flip(at, mask=1):
        b = bytearray(good)
        b[at] ^= mask
        return bytes(b)

    return {
        "magic": (flip(0), "not_rk", "not a rangekit file"),
        "version": (flip(4, 2), "version", "version 3"),
        "header": (flip(9), "header", "damaged file header"),
        "frame length": (flip(f0, 1), "frame_length", "frame 0"),
        "payload": (flip(f0 + 8 + s0 // 2), "frame_check", "frame 0"),
        "check": (flip(f1 - 1), "frame_check", "frame 0"),
        "end checksum": (flip(len(good) - 1), "content_check", "checksum"),
        "truncated at a frame boundary": (good[:f1], "truncated", "its end is missing"),
        "truncated inside a frame": (good[: f1 - 5], "truncated", "inside frame 0"),
        "extended": (good + b"\0", "trailing_data", "after the end"),
        "concatenated": (good + good, "trailing_data", "after the end"),
        "empty": (b"", "empty", "empty"),
        "gzip": (gzip.compress(b"hello"), "not_rk", "gzip"),
        "a bare stream": (rangekit.encode("rc32", b"hello"), "not_rk", "not a rangekit file"),
    }


@pytest.mark.parametrize("label", list(damaged()))
def test_damaged_files_raise_file_error_with_the_fault(label):
    f, fault, says = damaged()[label]
    with pytest.raises(rangekit.FileError) as e:
        rangekit.decompress(f)
    assert e.value.fault == fault
    assert says in str(e.value)
    assert isinstance(e.value, ValueError)


def test_output_limit_refuses_before_decoding():
    data = bytes(100000)
    f = rangekit.compress("rc64", data)
    assert len(f) < 400  # a small file of much content
    with pytest.raises(rangekit.OutputLimitError) as e:
        rangekit.decompress(f, max_output=99999)
    assert e.value.partial == b"" and e.value.limit == 99999
    assert rangekit.decompress(f, max_output=100000) == data


def test_bad_arguments():
    with pytest.raises(ValueError, match="unknown coder"):
        rangekit.compress("rc31", b"x")
    with pytest.raises(ValueError, match="block_size"):
        rangekit.compress("rc32", b"x", 0)
    with pytest.raises(ValueError, match="block_size"):
        rangekit.compress("rc32", b"x", 2**28 + 1)
    with pytest.raises(ValueError, match="max_output"):
        rangekit.decompress(rangekit.compress("rc32", b"x"), -1)
    with pytest.raises(TypeError):
        rangekit.decompress("not bytes")


def test_output_limit_keeps_the_frames_within_it():
    data = text_like(6, 3500)
    f = rangekit.compress("rcfloat", data, 1000)
    with pytest.raises(rangekit.OutputLimitError) as e:
        rangekit.decompress(f, max_output=2500)
    assert e.value.partial == data[:2000]


# Each runs for seconds unless stopped: 2 GiB of zeros is 512 frames to code,
# and the file of 256 MiB of zeros 64 frames to decode.
LONG_FILE_CALLS = {
    "compress": 'rangekit.compress("rc32", np.zeros(1 << 31, np.uint8))',
    "decompress": 'rangekit.decompress(f)',
}


@pytest.mark.parametrize("name", list(LONG_FILE_CALLS))
def test_ctrl_c_stops_a_long_file_call(name):
    """SIGINT, sent 0.3 s into the call, ends it with KeyboardInterrupt within a block or two."""
    from test_long_calls import seconds_to_interrupt

    setup = 'f = rangekit.compress("rc64", np.zeros(1 << 28, np.uint8))\n' if name == "decompress" else ""
    waited = seconds_to_interrupt(setup, LONG_FILE_CALLS[name], timeout=120)
    assert waited is not None, f"{name}: the call ran to its end"
    # A block of 4 MiB takes about 0.1 s to code; the bound leaves room for a busy machine.
    assert waited < 1.0, f"{name}: {waited:.2f} s from SIGINT to KeyboardInterrupt"


def test_a_small_lying_file_costs_no_memory_before_its_check():
    """A file of a few dozen bytes whose end claims 2**62 bytes of content is refused,
    with no room set aside for what it claims: under a 400 MB address-space limit
    the call raises FileError, not MemoryError."""
    from test_long_calls import child

    code = """
import resource, struct
f = bytearray(rangekit.compress("rc32", b"abcdefgh"))
struct.pack_into("<Q", f, len(f) - 16, 1 << 62)   # the end's content length
resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))
try:
    rangekit.decompress(bytes(f))
    print("accepted")
except rangekit.FileError as e:
    print("refused", e.fault)
except MemoryError:
    print("memory")
"""
    p = child(code)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 0, err
    assert out.split()[0] == "refused", out + err
