#!/usr/bin/env python3
"""The Python module's whole-buffer encode and decode against the library's
in-memory speed, on the same inputs, measured in alternating rounds.

    python_speed.py RCBENCH [FILE...] [--rounds N] [--runs N]

Each round runs rcbench (its in-memory figures are the library's own loops,
timed by the CPU time of its thread) and then times rangekit.encode and
rangekit.decode from Python on the same files (by the CPU time of this
process), so that both see the same machine. Without FILEs it uses
rcbench's generated sample (four files of 1 MiB). Prints, per coder and
direction, the median MB/s of each and their ratio (Python / library).
"""

import argparse
import csv
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import rangekit


def rcbench_round(rcbench, files, runs, csv_path):
    subprocess.run([rcbench, "--no-peers", "--runs", str(runs), "--clock", "cpu", "--no-chart", "--quiet",
                    "--csv", str(csv_path), *map(str, files)], check=True, stdout=subprocess.DEVNULL)
    out = {}
    with open(csv_path) as f:
        for row in csv.DictReader(f):
            if row["kind"] == "coder":
                out[(row["input"], row["tool"], "encode")] = float(row["memory_encode_mbps_median"])
                out[(row["input"], row["tool"], "decode")] = float(row["memory_decode_mbps_median"])
    return out


def python_round(files, runs):
    out = {}
    for path in files:
        data = Path(path).read_bytes()
        mb = len(data) / 1e6
        for c in rangekit.coders():
            stream = rangekit.encode(c.name, data)
            for way, call in [("encode", lambda: rangekit.encode(c.name, data)),
                              ("decode", lambda: rangekit.decode(c.name, stream))]:
                times = []
                for _ in range(runs):
                    start = time.process_time()
                    call()
                    times.append(time.process_time() - start)
                out[(Path(path).name, c.name, way)] = mb / statistics.median(times)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("rcbench")
    p.add_argument("files", nargs="*")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = a.files
        if not files:
            subprocess.run([a.rcbench, "--write-sample", tmp], check=True, stdout=subprocess.DEVNULL)
            files = sorted(Path(tmp).iterdir())
            files = [f for f in files if f.is_file()]
        lib, py = {}, {}
        for r in range(a.rounds):
            for k, v in rcbench_round(a.rcbench, files, a.runs, Path(tmp) / "bench.csv").items():
                lib.setdefault(k, []).append(v)
            for k, v in python_round(files, a.runs).items():
                py.setdefault(k, []).append(v)
            print(f"round {r + 1} of {a.rounds} done", file=sys.stderr)
    print(f"{'coder':10} {'way':6} {'library MB/s':>12} {'Python MB/s':>12} {'Python/library':>15}")
    ratios = {}
    for c in rangekit.coders():
        for way in ["encode", "decode"]:
            keys = [k for k in lib if k[1] == c.name and k[2] == way and k in py]
            l = statistics.median(v for k in keys for v in lib[k])
            q = statistics.median(v for k in keys for v in py[k])
            per_file = [statistics.median(py[k]) / statistics.median(lib[k]) for k in keys]
            ratios[(c.name, way)] = statistics.median(per_file)
            print(f"{c.name:10} {way:6} {l:12.1f} {q:12.1f} {ratios[(c.name, way)]:15.3f}")
    print(f"lowest ratio: {min(ratios.values()):.3f} (median over the files of each file's median ratio)")


if __name__ == "__main__":
    main()
