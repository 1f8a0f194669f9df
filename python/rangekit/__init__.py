"""rangekit: exact entropy coders, each method a model with a coder, from Python.

The tools' methods put the adaptive order-0 model before an interval coder;
every stream of theirs made here is byte for byte the stream of the rangekit
tool of the same name, on every architecture, and decodes with it. The
static methods put a static order-0 table per block before a rANS coder:
their streams are the library's, the same on every architecture.
``coders()`` lists the methods with their family, model and limits:

    {coders}

Whole data, with any method::

    import rangekit
    packed = rangekit.encode("rc32", b"abracadabra")
    assert rangekit.decode("rc32", packed) == b"abracadabra"
    rangekit.ideal_bits("rc32", b"abracadabra")   # the model's ideal code length
    rangekit.side_bits("static0-rans4", b"abracadabra")   # a static model's tables

A few hundred bytes of stream can decode to gigabytes: give decode() a
max_output (and trace() a count) for a stream you do not trust.

Files: ``compress(coder, data)`` makes a checked .rk file (the format the
rangekit command writes: frames of the coder's own streams, each with a
checksum, and the content's XXH64); ``decompress(file)`` gives the content
back or raises FileError saying what is wrong::

    f = rangekit.compress("rc32", b"abracadabra")
    assert rangekit.decompress(f) == b"abracadabra"

Watching a coder: ``trace(coder, data)`` gives every narrowing of an
interval coder as numpy columns, with the ideal cost of each symbol and the
bits the stream spent.

A model of your own: ``Encoder(coder)`` and ``Decoder(coder, stream)`` drive
the very interval coder records the tools use with the (cum, freq, total)
you give. Both, and trace(), take the interval family's coders only, and
raise ValueError for another method.

Data may be any object with the buffer protocol that lies in one block of
memory (bytes, bytearray, memoryview, array.array, a numpy array in C or
Fortran order); its bytes are taken as they lie in memory. The GIL is
released while coding, and a long call answers Ctrl-C (KeyboardInterrupt)
within about a tenth of a second, leaving nothing half made.
"""

from typing import Any, Dict, List, NamedTuple, Optional, Union

from ._errors import FileError, OutputLimitError, StreamError
from . import _rangekit

#: The project's version (CMake's project(), compiled into the core).
__version__: str = _rangekit.__version__

__all__ = [
    "CoderInfo",
    "Decoder",
    "DEFAULT_BLOCK_SIZE",
    "Encoder",
    "FileError",
    "OutputLimitError",
    "StreamError",
    "Trace",
    "coders",
    "compress",
    "decode",
    "decompress",
    "encode",
    "ideal_bits",
    "side_bits",
    "trace",
]


class CoderInfo(NamedTuple):
    """One method of the suite, a model with a coder, and its limits.

    The fields from rescale_threshold to halves_early, and trims_tail, are
    the adaptive model's and the interval coders': a static method has 0,
    False or None there.
    """

    name: str
    #: The tools' model halves its counters whenever their total exceeds this.
    rescale_threshold: int
    #: The largest total the coder splits: the bound Encoder and Decoder check.
    max_total: int
    #: Halving is part of ordinary use (a 16-bit model) rather than a guard
    #: past a length limit.
    rescales: bool
    #: The longest input the tools' model codes with its counters only
    #: growing (None: it halves in ordinary use, or has no such model).
    length_limit: Optional[int]
    #: The coder may ask the model to halve before a symbol (rcfloat).
    halves_early: bool
    #: Some byte strings are no stream of this method (StreamError).
    may_refuse: bool
    #: No stream ends with 0xFF, and an empty input gives an empty stream.
    trims_tail: bool
    #: The coder's family: "interval" (the tools' coders; Encoder, Decoder
    #: and trace take these) or "rans".
    family: str
    #: The model: "adaptive-order0" (the tools') or "static-order0" (a table
    #: per block, stored in the stream).
    model: str
    #: A rangekit tool of this name writes the same bare stream.
    tool: bool
    #: A static model's block: every block but the last holds this many
    #: bytes; 0 for the adaptive model.
    block_size: int


def coders() -> List[CoderInfo]:
    """Every method of the suite: the tools' in their order, then the static ones."""
    return [CoderInfo(**c) for c in _rangekit.coders()]


__doc__ = __doc__.format(coders=", ".join(c.name for c in coders()))


Coder = Union[str, CoderInfo]
Buffer = Any  # any object with the buffer protocol


def encode(coder: Coder, data: Buffer) -> bytes:
    """The stream of `data` under the method `coder`: for a tool's method,
    the stream the tool writes."""
    return _rangekit.encode(coder, data)


def decode(coder: Coder, stream: Buffer, max_output: Optional[int] = None) -> bytes:
    """The bytes `stream` decodes to.

    Raises StreamError where no encoder of `coder` can have written the
    stream, and OutputLimitError (holding the output up to the limit) where
    it decodes to more than `max_output` bytes.

    An untrusted stream can make a decode take all memory and minutes: 750
    bytes of rc64 decode to 10**9 zero bytes. Bound it with max_output.
    A static method's output within the limit is whole blocks, and the part
    of the block that passes it.
    The output is written into the bytes object returned, so a decode needs
    about the output's size in memory; Ctrl-C stops it (KeyboardInterrupt).
    """
    return _rangekit.decode(coder, stream, max_output)


def ideal_bits(coder: Coder, data: Buffer) -> float:
    """The ideal code length of `data` in bits under the method's own model.

    The adaptive model's: the sum of log2(total / freq) over every symbol
    the model hands the coder, the end-of-stream symbol included. A static
    model's: each block's bytes under the block's quantised table. A stream
    exceeds ideal_bits + side_bits only by what the coder itself loses.
    """
    return _rangekit.ideal_bits(coder, data)


def side_bits(coder: Coder, data: Buffer) -> float:
    """The bits the method's stream of `data` spends describing its model:
    a static model's tables and block lengths, and the end; 0 for the
    adaptive model, which the decoder rebuilds from the symbols."""
    return _rangekit.side_bits(coder, data)


#: The block size of compress() unless one is given: 4 MiB.
DEFAULT_BLOCK_SIZE = 4 << 20


def compress(coder: Coder, data: Buffer, block_size: Optional[int] = None) -> bytes:
    """A .rk file of `data`: what ``rangekit --coder CODER`` writes for it.

    The data is cut into blocks of `block_size` bytes (1 to 2**28; default
    DEFAULT_BLOCK_SIZE), each coded afresh into one frame holding the
    method's own stream of that block (encode's). The file is the same
    whatever made it.
    """
    return _rangekit.compress(coder, data, block_size)


def decompress(file: Buffer, max_output: Optional[int] = None) -> bytes:
    """The content of the .rk file `file` (its coder is named inside).

    Raises FileError, saying what is wrong, for anything but an intact .rk
    file: damaged, truncated, extended, another format. With `max_output`,
    a file that declares more content is refused with OutputLimitError
    (its ``partial`` the content of the frames within the limit) before any
    frame past the limit is decoded, so a small file cannot expand without
    bound. A long call answers Ctrl-C between blocks.
    """
    return _rangekit.decompress(file, max_output)


class Trace:
    """A coder's work, one row per symbol, as numpy arrays.

    ``trace[name]`` (or ``trace.columns[name]``) is one column, an array
    with one entry per symbol coded, the end-of-stream symbol last:

    pos, symbol (256 is the end of the stream), cum, freq, total
        the symbol and the model's counts the coder was handed
    model_halved, early_halved, halved_from
        whether the model's counters were halved before this symbol (by
        the model at its threshold, or early at the coder's request), and
        the total before the halving
    <register>_before, <register>_after
        each register of the run's direction (``registers`` names them)
        before and after the narrowing; integers as uint64 (the cache as
        int64), floating-point registers as float64, exactly
    lower, width (with lower_known, width_known)
        what the narrowing added to low (or took from code) and the width
        before renormalisation, where the trace can tell
    steps
        renormalisation steps (-1 where unknown)
    units, past_end
        how many units (bytes, or bits for acbits) the narrowing moved on
        the compressed side, and how many of those lay past the stream's end
    ideal_bits
        the symbol's ideal cost, log2(total / freq)
    spent_bits
        the bits the stream had spent once this symbol was coded: the units
        its renormalisation moved out, plus log2 of how far the interval
        narrowed within the window, counted from the first symbol kept.
        spent_bits - cumsum(ideal_bits) is the coder's overhead up to each
        symbol.

    ``start`` and ``flush`` are the registers after start-up and after the
    flush (dicts; start is empty and flush None unless the window holds the
    first and the last symbol, and a decoding has no flush),
    ``start_units`` and ``flush_units`` the units they moved. ``moved`` is
    every unit the rows kept moved, in order (a uint8 array of bytes, or of
    0/1 bits): with start=0 and no count, every unit of the run, the whole
    stream. ``stream_bytes`` is how many bytes of the stream the run wrote
    (encoding) or read (decoding): the stream's length, unless the run
    stopped after its window (``stopped``), when it is the bytes up to there.
    """

    def __init__(self, raw: Dict[str, Any]):
        self.coder: str = raw["coder"]
        self.decoding: bool = raw["decoding"]
        self.unit: str = raw["unit"]
        self.window_bits: int = raw["window_bits"]
        self.registers: List[str] = list(raw["registers"])
        self.columns: Dict[str, Any] = dict(raw["columns"])
        self.start: Dict[str, Union[int, float]] = dict(raw["start"])
        self.start_units: int = raw["start_units"]
        self.flush: Optional[Dict[str, Union[int, float]]] = raw["flush"]
        self.flush_units: int = raw["flush_units"]
        self.moved = raw["moved"]
        self.stream_bytes: int = raw["stream_bytes"]
        self.stopped: bool = raw["stopped"]

    def __getitem__(self, name: str) -> Any:
        return self.columns[name]

    def __len__(self) -> int:
        return len(self.columns["pos"])

    def __repr__(self) -> str:
        way = "decoding" if self.decoding else "encoding"
        return f"<rangekit.Trace {self.coder} {way}: {len(self)} symbols, {self.stream_bytes} stream bytes>"


def trace(coder: Coder, data: Buffer, decode: bool = False, start: int = 0, count: Optional[int] = None) -> Trace:
    """Runs the tool's own driver, model and coder over `data` and returns
    its rows, as ``rctrace`` prints them. `coder` is one of the interval
    family's (the tools'); another method raises ValueError.

    `data` is the plain input, or with decode=True a stream. Only the
    symbols at positions [start, start + count) are kept (nothing is kept
    of those before start, though the run must go through them); with a
    count the run also stops there. A stream the coder refuses raises
    StreamError whose ``trace`` holds the rows up to the refusal.

    Each symbol kept takes 116 to 180 bytes of columns, by the coder's
    registers (rc64 decoding 116, rc32 encoding 164), and the columns are
    the trace's memory (measured at the peak for 10**7 symbols: 126 and 166
    bytes a symbol). A short stream may decode to billions of symbols
    (10**9 zero bytes encode to about 750 bytes): give a count to bound a
    trace of a stream you do not trust. Ctrl-C stops a trace
    (KeyboardInterrupt).
    """
    raw = _rangekit.trace(coder, data, decode, start, count)
    result = Trace(raw)
    if raw["exit_code"] == 6:
        err = StreamError(f"not a stream of {result.coder}: the target left the model at symbol {len(result)}")
        err.trace = result
        raise err
    if raw["exit_code"] != 0:
        raise RuntimeError(f"the traced run of {result.coder} ended with exit code {raw['exit_code']}")
    return result


def _power_text(n: int) -> str:
    """2**24, 2**32 - 1, 65535: a bound as people write it."""
    for k in range(8, 64):
        if n == 2**k:
            return f"2**{k}"
        if n == 2**k - 1 and k > 16:
            return f"2**{k} - 1"
    return str(n)


def _limits() -> str:
    rows = []
    for c in coders():
        if c.family != "interval":
            continue
        row = f"      {c.name:<10} total <= {_power_text(c.max_total)}"
        if c.halves_early:
            row += (",\n" + " " * 17 + "and a width left after rounding: when the range is within\n"
                    + " " * 17 + "about 2% of the total a frequency-1 symbol can round to\n"
                    + " " * 17 + "nothing (can_encode says so beforehand)")
        rows.append(row)
    return (
        "\n    Each interval coder's limits (total up to max_total, also in coders()):\n"
        + "\n".join(rows)
        + "\n    Every call needs freq >= 1 and cum + freq <= total; a call that breaks a\n"
        "    bound raises ValueError naming it and leaves the coder as it was.\n"
    )


_LIMITS = _limits()


class Encoder(_rangekit.Encoder):
    __doc__ = (
        """Codes the symbols of your own model with an interval coder of the suite.

    ``encode(cum, freq, total)`` codes the symbol whose sub-interval is
    [cum, cum + freq) of total; ``encode_many(cums, freqs, totals)`` codes a
    whole sequence from three arrays in one call (all of it, or on a refusal
    none of it); ``finish()`` flushes the coder and returns the stream.
    These drive the very coder records the tools use: with the tools'
    adaptive model's counts the stream is the tool's, byte for byte. A
    method of another family than "interval" raises ValueError.
"""
        + _LIMITS
    )


class Decoder(_rangekit.Decoder):
    __doc__ = (
        """Decodes a stream made by an Encoder of the same coder and model.

    For each symbol: ``t = target(total)``; your model finds the symbol
    whose [cum, cum + freq) holds t; ``consume(cum, freq, total)``. target
    raises StreamError where the coder cannot have written the stream;
    consume checks that t lies in the sub-interval. Calling target again
    before consume starts the step afresh. A method of another family than
    "interval" raises ValueError.
"""
        + _LIMITS
    )
