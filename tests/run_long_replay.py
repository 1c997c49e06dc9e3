#!/usr/bin/python3
"""A long `run --replay` with a plug-in that answers every frame: the printed
trace shows the first and last 1000 frames and a line for those left out, the
expectations still see every frame, and a log that is broken on its last line
is refused before the plug-in is even looked at.

Usage: run_long_replay.py ECHO_PLUGIN WORK_DIR COMMAND...   (COMMAND: [emulator] host-simulator)
"""
import os
import subprocess
import sys

FRAMES = 2600  # each answered on 0x101: 2600 frames from the host side


def line(i):
    return f"(1700000000.{i * 100:06d}) can0 100#{i:08X}\n"


def run(command, *arguments):
    return subprocess.run(command + list(arguments), capture_output=True, text=True, timeout=120)


def main():
    echo, work, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    with open("long.log", "w") as log:
        log.writelines(line(i) for i in range(FRAMES))
    with open("broken.log", "w") as log:
        log.writelines(line(i) for i in range(FRAMES))
        log.write("(1700000001.000000) can0 100##01\n")
    problems = []

    middle = f"{FRAMES // 2:08X}"
    result = run(command, "run", echo, "--replay", "long.log", "--step", "advance 1000",
                 "--step", f"expect frames 101 {FRAMES}", "--step", f"expect frame 101 {middle}",
                 "--step", f"expect no frame 101 {middle}")
    out = result.stdout
    shown = [l for l in out.splitlines() if l.startswith("  Tx  ")]
    if result.returncode != 1:
        problems.append(f"exit status {result.returncode}, expected 1 (one expectation fails)")
    if len(shown) != 2000 or not shown[0].endswith("101#00000000") or \
            not shown[-1].endswith(f"101#{FRAMES - 1:08X}"):
        problems.append(f"{len(shown)} Tx lines from {shown[:1]} to {shown[-1:]}")
    if f"  ... {FRAMES - 2000} frames left out here" not in out:
        problems.append("no line says how many frames were left out")
    if f"ok     line 3: expect frames 101 {FRAMES}" not in out or \
            f"ok     line 4: expect frame 101 {middle}" not in out:
        problems.append("the expectations did not see every frame")
    if "went over the bus at 0.130000 s, expected none" not in out:
        problems.append("a frame left out of the print was not found with its time")

    result = run(command, "run", "no-such-plugin.mp64", "--replay", "broken.log")
    if result.returncode != 2 or f"line {FRAMES + 1}: a CAN FD frame" not in result.stderr:
        problems.append(f"broken log: exit {result.returncode}, stderr {result.stderr!r}")

    for problem in problems:
        print("FAILED:", problem)
    if problems:
        print(out[-3000:])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
