#!/usr/bin/python3
"""Times the tools of two build trees against each other, in alternating runs.

For every tool of B (its tools.txt, which CMake writes: the registry's
coders, one a line) that A has built too, and each direction, runs A's tool
and B's tool one right after the other (which one goes first swaps every
round), each as a whole process writing to /dev/null, and takes the
process's CPU time (user + system). It prints, per tool and direction, the
median over the rounds of time(A) / time(B): above 1, B is faster. A ratio
of two runs made back to back holds on a busy machine where single timings
scatter by 20%.

    bench/tool_ab.py OLD_BUILD NEW_BUILD [--rounds 21] [--input FILE]

The input defaults to rcbench's generated sample (text, binary, skewed, runs;
1 MiB each) joined into one 4 MiB file, written by B's rcbench.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

def version():
    """The project's version, from project() in the CMakeLists.txt of this tree."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")
    try:
        with open(top) as f:
            m = re.search(r"project\(rangekit VERSION ([0-9.]+)", f.read())
    except OSError:
        m = None
    return m.group(1) if m else "unknown"


def tools_of(build):
    """The tools a build tree made: its tools.txt, one name a line."""
    path = os.path.join(build, "tools.txt")
    try:
        with open(path) as f:
            return f.read().split()
    except OSError as e:
        sys.exit(f"tool_ab.py: {path}: {e.strerror} (CMake writes it at the top of a build tree; give --tools)")


def cpu_seconds(cmd):
    """Runs cmd with its output to /dev/null; its user + system CPU time."""
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execv(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"tool_ab.py: {' '.join(cmd)} failed (exit {os.waitstatus_to_exitcode(status)})")
    return usage.ru_utime + usage.ru_stime


def sample_input(build, tmp):
    rcbench = os.path.join(build, "bench", "rcbench")
    if not os.access(rcbench, os.X_OK):
        sys.exit(f"tool_ab.py: {rcbench}: not found; give --input FILE")
    subprocess.run([rcbench, "--write-sample", tmp], check=True, stdout=subprocess.DEVNULL)
    joined = os.path.join(tmp, "sample")
    with open(joined, "wb") as out:
        for name in sorted(os.listdir(tmp)):
            if name != "sample":
                with open(os.path.join(tmp, name), "rb") as f:
                    out.write(f.read())
    return joined


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("a", metavar="OLD_BUILD", help="build tree A (the tools at its top)")
    p.add_argument("b", metavar="NEW_BUILD", help="build tree B")
    p.add_argument("--rounds", type=int, default=21, help="alternating rounds per tool and direction (default 21)")
    p.add_argument("--input", help="the input to encode (default: rcbench's generated sample, 4 MiB)")
    p.add_argument("--tools", help="comma-separated tools (default: those of NEW_BUILD's tools.txt)")
    p.add_argument("--version", action="version", version=f"tool_ab.py (rangekit) {version()}")
    o = p.parse_args()
    if o.rounds < 1:
        p.error("--rounds must be at least 1")
    tools = o.tools.split(",") if o.tools else tools_of(o.b)
    with tempfile.TemporaryDirectory(prefix="tool_ab-") as tmp:
        data = o.input or sample_input(o.b, tmp)
        print(f"time({o.a}) / time({o.b}), median over {o.rounds} alternating rounds [min, max]; "
              f"A's median CPU time; input {os.path.getsize(data)} bytes")
        for tool in tools:
            a, b = os.path.join(o.a, tool), os.path.join(o.b, tool)
            if not (os.access(a, os.X_OK) and os.access(b, os.X_OK)):
                print(f"  {tool:10} not built in both trees; skipped")
                continue
            stream = os.path.join(tmp, tool + ".stream")
            subprocess.run([a, "e", data, stream], check=True)
            line = f"  {tool:10}"
            for mode, inp in (("e", data), ("d", stream)):
                ratios, times = [], []
                for r in range(o.rounds):
                    order = (a, b) if r % 2 == 0 else (b, a)
                    t = {x: cpu_seconds([x, mode, inp, os.devnull]) for x in order}
                    ratios.append(t[a] / t[b])
                    times.append(t[a])
                word = "encode" if mode == "e" else "decode"
                line += (f"  {word} {statistics.median(ratios):.3f} [{min(ratios):.2f}, {max(ratios):.2f}]"
                         f" {statistics.median(times) * 1000:6.1f} ms")
            print(line, flush=True)


if __name__ == "__main__":
    main()
