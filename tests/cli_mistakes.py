#!/usr/bin/python3
"""Every mistake a user makes on host-simulator's command line or in a
scenario gets one line naming it and the right exit status; none ends the
program by a signal, an abort or a trace of the program's insides.

Usage: cli_mistakes.py BIN_DIR WORK_DIR COMMAND...   (COMMAND: [emulator] host-simulator)
Paths are given relative to WORK_DIR, so that they read the same under Wine.
"""
import os
import shutil
import subprocess
import sys

USAGE, FAILED = 2, 1

# (arguments, exit status, text the one line on stderr holds)
# {P}: a plug-in that works, {F}: one that throws and crashes, {D}: a folder.
CASES = [
    (["validate", "{D}"], FAILED, "is a directory"),
    (["validate", "{D}", "--in-process"], FAILED, "is a directory"),
    (["info", "{D}"], FAILED, "is a directory"),
    (["validate", "{P}", "--bogus"], USAGE, "--bogus"),
    (["validate", "{P}", "{P}"], USAGE, "is given twice: a host loads each plug-in once"),
    (["run", "{P}", "{P}"], USAGE, "is given twice: a host loads each plug-in once"),
    (["run", "{P}", "extra"], FAILED, "extra"),
    (["info", "{P}", "extra", "--verbose"], USAGE, "extra"),
    (["call", "{P}"], USAGE, "FUNCTION is required"),
    (["validate"], USAGE, "PLUGIN (or --list) is required"),
    (["bogus", "{P}"], USAGE, "unknown command 'bogus'"),
    ([], USAGE, None),
    (["validate", "{P}", "--timeout", "0"], USAGE, "--timeout: must be above 0"),
    (["validate", "{P}", "--timeout", "-3"], USAGE, "--timeout: must be above 0"),
    (["validate", "{P}", "--timeout", "1e300"], USAGE, "--timeout: must be at most 1000000"),
    (["validate", "{P}", "--timeout", "soon"], USAGE, "--timeout"),
    (["validate", "{P}", "--iterations", "-5"], USAGE, "--iterations"),
    (["validate", "{P}", "--iterations", "0"], USAGE, "--iterations"),
    (["validate", "{P}", "--seed", "-1"], USAGE, "--seed"),
    (["validate", "{P}", "--seed", "18446744073709551616"], USAGE, "--seed"),
    (["validate", "{P}", "--include", "no-such-check"], USAGE, "no check is named"),
    (["run", "{P}", "--trace-start", "5"], USAGE, "--trace-start requires --trace"),
    (["run", "{P}", "--trace", "t.log", "--trace-start", "-1"], USAGE, "--trace-start"),
    (["run", "{P}", "--scenario", "{D}"], USAGE, "is a directory"),
    (["run", "{P}", "--scenario", "nosuch.txt"], USAGE, "no such file"),
    (["run", "{P}", "--replay", "nosuch.log"], USAGE, "nosuch.log"),
    (["run", "{P}", "--step", "replay {D}"], USAGE, "is a directory"),
    (["run", "{P}", "--step", "replay bad.log"], USAGE, "line 1"),
    (["run", "{P}", "--trace", "{D}/x/t.log", "--step", "advance 1"], USAGE,
     "cannot write trace file"),
    (["run", "{P}", "--step"], USAGE, "--step"),
    # Scenario steps: a known step with the wrong words says what it needs.
    (["run", "{P}", "--step", "set ProbeTemp"], USAGE, "line 1: set needs NAME VALUE"),
    (["run", "{P}", "--step", "press"], USAGE, "press needs KEYS"),
    (["run", "{P}", "--step", "replay"], USAGE, "replay needs FILE"),
    (["run", "{P}", "--step", "expect var X"], USAGE, "expect var needs NAME VALUE"),
    (["run", "{P}", "--step", "expect var ProbeLast 01 02 03"], USAGE, "double quotes"),
    (["run", "{P}", "--step", "expect"], USAGE, "expect needs var, frame, no frame, frames, result, log or no log"),
    (["run", "{P}", "--step", "advance 86400001"], USAGE, "0 to one day), got '86400001'"),
    (["run", "{P}", "--step", "advance -1"], USAGE, "advance takes"),
    (["run", "{P}", "--step", "fly 1"], USAGE, "unknown step 'fly'"),
    (["run", "{P}", "--step", "set \"A B"], USAGE, "a quote is not closed"),
    # The plug-in's faults: named by ability and step, exit status 1.
    (["run", "{F}", "--step", "advance 1", "--step", "press Ctrl+T"], FAILED,
     "on_shortcut_Throw let an exception out at scenario line 2 (press Ctrl+T): probe fault"),
    (["run", "{F}", "--step", "press Ctrl+K"], FAILED,
     "the plug-in crashed in on_shortcut_Crash at scenario line 1 (press Ctrl+K): "
     "a bad memory access"),
    (["run", "{F}", "--step", "send 321 01"], FAILED,
     "on_can_pretx_Throw let an exception out at scenario line 1 (send 321 01)"),
    (["call", "{F}", "Throw"], FAILED, "Throw let an exception out: custom function fault"),
    (["call", "{F}", "Crash"], FAILED, "the plug-in crashed in Crash: a bad memory access"),
]

# Commands that succeed, so that the table is not passing on a tool that refuses everything.
WORKING = [
    ["info", "--help"],
    ["validate", "--list"],
    ["call", "{C}", "CRC32", "--text", "123456789"],
    ["validate", "{P}", "--seed", "0x10", "--iterations", "3", "--include", "load"],
    ["run", "{P}", "--step", "advance 86400000"],
]


def expand(words, names):
    return [w.format(**names) for w in words]


def main():
    bin_dir, work_dir, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(os.path.join(work_dir, "folder.mp64"))
    with open(os.path.join(work_dir, "bad.log"), "w", encoding="utf-8") as f:
        f.write("(0.000000) can0 123#0102\nnot a frame\n")
    names = {
        "P": os.path.relpath(os.path.join(bin_dir, "Sievant.mp64"), work_dir),
        "C": os.path.relpath(os.path.join(bin_dir, "crc.mp64"), work_dir),
        "F": os.path.relpath(os.path.join(bin_dir, "probe.mp64"), work_dir),
        "D": "folder.mp64",
    }
    problems = []
    for words, status, text in CASES:
        args = expand(words, names)
        run = subprocess.run(command + args, cwd=work_dir, capture_output=True, text=True,
                             timeout=120)
        lines = run.stderr.strip().splitlines()
        said = lines[-1] if lines else ""
        if run.returncode != status:
            problems.append(f"{args}: exit status {run.returncode}, expected {status}: {said}")
        elif text is not None and (len(lines) != 1 or text.format(**names) not in said):
            problems.append(f"{args}: said {run.stderr.strip()!r}, expected one line with {text!r}")
    for words in WORKING:
        args = expand(words, names)
        run = subprocess.run(command + args, cwd=work_dir, capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            problems.append(f"{args}: exit status {run.returncode}: {run.stderr.strip()}")
    trace_kept(command, work_dir, names, problems)
    for problem in problems:
        print(problem)
    print(f"{len(CASES) + len(WORKING) + 1} cases, {len(problems)} wrong")
    return 1 if problems else 0


def trace_kept(command, work_dir, names, problems):
    """A crash leaves the trace file with every frame up to it."""
    args = ["run", names["F"], "--trace", "crash.log", "--trace-start", "0",
            "--step", "send 100 01 02", "--step", "receive 123 AA", "--step", "send 101 03"]
    run = subprocess.run(command + args, cwd=work_dir, capture_output=True, text=True, timeout=120)
    with open(os.path.join(work_dir, "crash.log"), encoding="utf-8") as f:
        frames = [line.split()[2] for line in f.read().splitlines()]
    if run.returncode != FAILED or frames != ["100#0102", "123#AA"]:
        problems.append(f"trace at a crash: exit status {run.returncode}, frames {frames}")


if __name__ == "__main__":
    sys.exit(main())
