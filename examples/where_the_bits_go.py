#!/usr/bin/python3
"""Where the bits go: each coder's overhead over the ideal code length.

Traces a file with every interval coder of rangekit (the tools' coders,
the ones that trace) and draws, symbol by symbol, how many bits each stream
has spent beyond the ideal code length of the symbols coded so far (under
that coder's own model), then saves the picture as a PNG:

    where_the_bits_go.py alice29.txt -o alice29.png

Without INPUT it traces this repository's README.md (or this script, outside
a checkout). Run it with an interpreter that has rangekit, numpy and
matplotlib: the virtual environment's python after pip install,

    ~/rangekit-venv/bin/python examples/where_the_bits_go.py

or Debian's own /usr/bin/python3 (the first line names it: it sees the
python3-numpy and python3-matplotlib packages, which a python3 earlier on
PATH, such as pyenv's, may not) over a build tree:

    PYTHONPATH=build/python /usr/bin/python3 examples/where_the_bits_go.py

Memory: a trace keeps 120 to 180 bytes for every byte coded, one coder at a
time, so the default cap of 1 MiB of input takes about 300 MB at the peak
(measured: 303 MB for the whole process, matplotlib included); --max-bytes
sets the cap.
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

try:
    import rangekit
except ImportError as e:
    sys.exit(f"where_the_bits_go.py: {sys.executable} cannot import rangekit ({e}): run the virtual environment's "
             "python that pip installed it into, or PYTHONPATH=<build>/python /usr/bin/python3")

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter
except ImportError as e:
    sys.exit(f"where_the_bits_go.py: {sys.executable} cannot import matplotlib ({e}); "
             "Debian: apt-get install python3-matplotlib, and run /usr/bin/python3 or a venv made with --system-site-packages")

MIB = 1 << 20
#: Bytes of memory a trace keeps per byte coded, at most (acbits encoding).
TRACE_BYTES_PER_SYMBOL = 180


def default_input():
    """The repository's README.md, or this script outside a checkout."""
    readme = Path(__file__).resolve().parents[1] / "README.md"
    return readme if readme.is_file() else Path(__file__).resolve()
#: The most points a line gets; longer traces are drawn as an envelope.
MAX_POINTS = 5000


def read_input(path, max_bytes):
    """The first max_bytes of the file (all of it with 0) and the file's size."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        data = f.read(max_bytes) if max_bytes else f.read()
    return data, size


def envelope(y, max_points=MAX_POINTS):
    """x (1-based symbol counts) and y thinned to about max_points: the
    lowest and the highest point of each stretch, in their order, so no
    spike is lost; the first and last points stay where the run starts and ends."""
    n = len(y)
    if n <= max_points:
        return np.arange(1, n + 1), y
    edges = np.linspace(0, n, max_points // 2 + 1).astype(np.int64)
    keep = [0]
    for a, b in zip(edges[:-1], edges[1:]):
        part = y[a:b]
        keep += sorted({a + int(part.argmin()), a + int(part.argmax())})
    keep = np.unique(np.array(keep + [n - 1]))
    return keep + 1, y[keep]


def round_up(v):
    """v rounded up to one significant digit, as text."""
    if v <= 0:
        return "0"
    step = 10.0 ** np.floor(np.log10(v))
    return f"{np.ceil(v / step - 1e-9) * step:.1g}"


def against_ideal(bits):
    return f"{bits:+.1f} bits over the ideal" if bits >= 0 else f"{-bits:.1f} bits under the ideal"


def trace_all(data):
    """One row per coder: name, overhead per symbol, stream bytes, ideal bits, seconds."""
    rows = []
    for coder in [c for c in rangekit.coders() if c.family == "interval"]:
        t0 = time.perf_counter()
        tr = rangekit.trace(coder, data)
        ideal = np.cumsum(tr["ideal_bits"])
        over = tr["spent_bits"] - ideal
        stream_bytes = tr.stream_bytes
        del tr  # one coder's trace in memory at a time; each keeps only its overhead
        seconds = time.perf_counter() - t0
        rows.append((coder.name, over, stream_bytes, float(ideal[-1]), seconds))
    return rows


def draw(rows, title, output):
    fig, (ax, bars) = plt.subplots(
        1, 2, figsize=(10, 5.5), dpi=120, gridspec_kw={"width_ratios": [3, 1.15], "wspace": 0.08}
    )
    colors = plt.get_cmap("tab10").colors
    finals = []
    for i, (name, over, stream_bytes, ideal, _) in enumerate(rows):
        final = stream_bytes * 8 - ideal
        finals.append(final)
        x, y = envelope(over)
        ax.plot(x, y, color=colors[i], lw=1.3, label=f"{name}: {stream_bytes:,} bytes, {against_ideal(final)}")
        # Where the stream ends up once the flush is written.
        ax.plot([x[-1]], [final], marker="D", ms=4.5, color=colors[i], zorder=3, clip_on=False)

    # Most coders stay within a fraction of a bit while others drift by
    # hundreds: linear up to one bit, logarithmic beyond, keeps both in view.
    ax.set_yscale("symlog", linthresh=1, linscale=0.6)
    ax.set_xlim(0, len(rows[0][1]) * 1.01)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}"))
    ax.set_xlabel("symbols coded")
    ax.set_ylabel("bits above the ideal code length")
    ax.grid(True, which="major", alpha=0.35)
    ax.axhline(0, color="black", lw=0.6)
    # The coders that never leave the ideal by a visible amount draw one
    # line along zero: say which they are and how close they stay.
    close = [(r[0], float(np.abs(r[1]).max())) for r in rows if np.abs(r[1]).max() < 0.1]
    if close:
        ax.annotate(
            f"{', '.join(n for n, _ in close)}: within {round_up(max(m for _, m in close))} bit of the ideal until the flush",
            (0.3, 0.3),
            xycoords=("axes fraction", "data"),
            fontsize=8,
            color="0.25",
        )
    handles, labels = ax.get_legend_handles_labels()
    handles.append(plt.Line2D([], [], ls="none", marker="D", ms=4.5, color="gray"))
    labels.append("the whole stream, after the flush")
    ax.legend(handles, labels, loc="upper left", bbox_to_anchor=(0, -0.11), ncol=2, fontsize=8, frameon=False)

    names = [r[0] for r in rows]
    bars.bar(range(len(rows)), finals, color=colors[: len(rows)], width=0.7)
    bars.set_yscale("symlog", linthresh=1, linscale=0.6)
    bars.set_ylim(ax.get_ylim())
    for a in (ax, bars):
        a.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
    bars.set_xticks(range(len(rows)), names, rotation=45, ha="right", fontsize=8)
    bars.yaxis.tick_right()
    bars.yaxis.set_label_position("right")
    bars.set_ylabel("whole stream, bits above the ideal")
    bars.grid(True, axis="y", alpha=0.35)
    bars.axhline(0, color="black", lw=0.6)
    for i, v in enumerate(finals):
        bars.annotate(
            f"{v:+.1f}",
            (i, v),
            xytext=(0, 3 if v >= 0 else -3),
            textcoords="offset points",
            ha="center",
            va="bottom" if v >= 0 else "top",
            fontsize=7,
        )

    fig.suptitle(title, fontsize=12)
    fig.subplots_adjust(left=0.08, right=0.92, top=0.92, bottom=0.27)
    fig.savefig(output)
    plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(
        description="Trace a file with every rangekit interval coder and plot, symbol by symbol, "
        "how many bits each stream spends beyond the ideal code length under its own model."
    )
    p.add_argument("input", metavar="INPUT", nargs="?",
                   help="the file to code (default: the repository's README.md, or this script outside a checkout)")
    p.add_argument("-o", "--output", metavar="OUTPUT.png", help="where to save the picture (default: INPUT's name + .bits.png here)")
    p.add_argument(
        "--max-bytes",
        metavar="N",
        type=int,
        default=MIB,
        help=f"code only the first N bytes of INPUT, so big files stay quick and small (default: {MIB}, i.e. 1 MiB; "
        f"0 for the whole file); a trace takes up to {TRACE_BYTES_PER_SYMBOL} bytes of memory per byte coded",
    )
    args = p.parse_args(argv)
    if args.max_bytes < 0:
        p.error("--max-bytes must be 0 or more")
    if args.input is None:
        args.input = str(default_input())

    try:
        data, size = read_input(args.input, args.max_bytes)
    except OSError as e:
        print(f"where_the_bits_go.py: cannot read {args.input}: {e.strerror or e}", file=sys.stderr)
        return 1
    output = Path(args.output) if args.output else Path(Path(args.input).name + ".bits.png")
    if len(data) * TRACE_BYTES_PER_SYMBOL > 1 << 30:
        print(f"where_the_bits_go.py: tracing {len(data):,} bytes takes up to {len(data) * TRACE_BYTES_PER_SYMBOL / 2**30:.1f} GiB "
              "of memory (--max-bytes sets a cap)", file=sys.stderr)

    name = Path(args.input).name
    if len(data) < size:
        title = f"Where the bits go: the first {len(data):,} of {size:,} bytes of {name}"
    else:
        title = f"Where the bits go: {name}, {len(data):,} bytes"

    t0 = time.perf_counter()
    rows = trace_all(data)
    traced = time.perf_counter() - t0
    for coder, over, stream_bytes, ideal, seconds in rows:
        print(f"{coder:<10} {stream_bytes:>10,} bytes  ideal {ideal:>14,.1f} bits  overhead {stream_bytes * 8 - ideal:+9.1f} bits  ({seconds:.2f} s)")

    try:
        draw(rows, title, output)
    except OSError as e:
        print(f"where_the_bits_go.py: cannot write {output}: {e.strerror or e}", file=sys.stderr)
        return 1
    print(f"traced {len(data):,} bytes with {len(rows)} coders in {traced:.2f} s; wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
