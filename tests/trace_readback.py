#!/usr/bin/python3
"""Reads the frame trace of the demo scenario back with python-can's reader
of the candump log format, and converts it with can-utils' log2asc, and checks
the frames, times and directions the run must have produced.

Usage: trace_readback.py TRACE_FILE COMMAND... (the command writes TRACE_FILE
with --trace-start 1733000000.5)
"""
import os
import shutil
import subprocess
import sys
import tempfile

import can

BASE = 1733000000.5
EXPECTED = [  # (seconds of virtual time, identifier, data) written out from the scenario
    (0.000, 0x7C1, "0322f19400000000"),
    (0.001, 0x7C9, "101362f194313035"),
    (0.020, 0x7C1, "3000140000000000"),
    (0.021, 0x7C9, "2132303234303731"),
    (0.041, 0x7C9, "2230303030303000"),
    (0.120, 0x7C1, "0322f19400000000"),
    (0.121, 0x7C9, "101362f194313036"),
    (0.140, 0x7C1, "3000140000000000"),
    (0.141, 0x7C9, "2132303235303331"),
    (0.161, 0x7C9, "2230303030303000"),
    (0.240, 0x0F8, "6011223344556607"),
    (0.250, 0x0F8, "5011223344556617"),
    (0.260, 0x0F8, "4011223344556627"),
    (0.270, 0x0FC, "b46430ff0a000005"),
    (0.280, 0x0FC, "846430ff0a000015"),
]


def python_can_problems(trace):
    frames = list(can.CanutilsLogReader(trace))
    problems = []
    if len(frames) != len(EXPECTED):
        problems.append(f"{len(frames)} frames read back, expected {len(EXPECTED)}")
    for m, (seconds, ident, data) in zip(frames, EXPECTED):
        got = (round(m.timestamp - BASE, 6), m.arbitration_id, m.data.hex(), m.channel,
               m.is_extended_id, m.dlc, m.is_rx)
        # Only the control unit (0x7C9) sends from another node; the rest leaves the host.
        want = (seconds, ident, data, "can0", False, 8, ident == 0x7C9)
        if got != want:
            problems.append(f"python-can read {got}, expected {want}")
    return problems


def log2asc_problems(trace):
    if shutil.which("log2asc") is None:
        return ["log2asc (can-utils) is not installed"]
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "trace.asc")
        subprocess.run(["log2asc", "-I", trace, "-O", out, "can0"], check=True)
        with open(out, encoding="ascii") as f:
            lines = f.read().splitlines()
    problems = []
    headers = [line for line in lines if line.startswith("date ")]
    if len(headers) != 1:
        problems.append(f"log2asc wrote {len(headers)} headers, expected 1")
    times = [float(line.split()[0]) for line in lines if line[:1] == " " and "d 8" in line]
    if times != [seconds for seconds, _, _ in EXPECTED]:
        problems.append(f"log2asc times {times}, expected the virtual times")
    directions = [line.split()[3] for line in lines if line[:1] == " " and "d 8" in line]
    want = ["Rx" if ident == 0x7C9 else "Tx" for _, ident, _ in EXPECTED]
    if directions != want:
        problems.append(f"log2asc directions {directions}, expected {want}")
    return problems


def main():
    trace = sys.argv[1]
    subprocess.run(sys.argv[2:], check=True, stdout=subprocess.DEVNULL)
    problems = python_can_problems(trace) + log2asc_problems(trace)
    for problem in problems:
        print(problem)
    print(f"trace read back by python-can and log2asc, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
