#!/usr/bin/python3
"""Reads the frame trace of the demo scenario back with python-can's reader
of the candump log format and checks the frames the run must have produced.

Usage: trace_readback.py TRACE_FILE COMMAND... (the command writes TRACE_FILE)
"""
import subprocess
import sys

import can

EXPECTED = [  # (seconds, identifier, data) written out from the scenario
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


def main():
    trace = sys.argv[1]
    subprocess.run(sys.argv[2:], check=True, stdout=subprocess.DEVNULL)
    frames = [(round(m.timestamp, 6), m.arbitration_id, m.data.hex(), m.channel,
               m.is_extended_id, m.dlc) for m in can.CanutilsLogReader(trace)]
    failures = []
    if len(frames) != len(EXPECTED):
        failures.append(f"{len(frames)} frames read back, expected {len(EXPECTED)}")
    for got, (seconds, ident, data) in zip(frames, EXPECTED):
        if got[:3] != (seconds, ident, data) or got[3:] != ("can0", False, 8):
            failures.append(f"read {got}, expected ({seconds}, {ident:#x}, {data}, can0)")
    for failure in failures:
        print(failure)
    print(f"{len(frames)} frames read back by python-can, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
