#!/usr/bin/python3
"""mp64-messages on databases it must refuse: one line naming the message and
the reason, exit status 1, no header written; with --skip-unsupported the
others are written. Also: the same database gives the same header twice.

Usage: messages_generator_test.py GENERATOR WORK_FOLDER
"""
import os
import subprocess
import sys

HEAD = 'VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n'
GOOD = 'BO_ 256 Good: 8 ECU\n SG_ Level : 0|8@1+ (1,0) [0|255] "" Vector__XXX\n\n'
CASES = [  # (name, database text or None for a missing file, what the message says)
    ("missing", None, "cannot read"),
    ("garbage", "this is not a database at all {{{", "cannot read"),
    ("fd", GOOD + 'BO_ 512 Wide: 64 ECU\n SG_ A : 0|8@1+ (1,0) [0|255] "" Vector__XXX\n',
     "message Wide: a 64-byte payload"),
    ("float", GOOD + 'BO_ 513 Real: 8 ECU\n SG_ F : 0|32@1+ (1,0) [0|1] "" Vector__XXX\n\n'
     "SIG_VALTYPE_ 513 F : 1;\n", "message Real: signal F is floating-point"),
    ("signed", GOOD + 'BO_ 514 Sign: 8 ECU\n SG_ S : 0|8@1- (1,0) [-128|127] "" Vector__XXX\n',
     "message Sign: signal S is signed"),
    ("multiplexed", GOOD + 'BO_ 515 Mux: 8 ECU\n SG_ Sel M : 0|8@1+ (1,0) [0|255] "" Vector__XXX\n'
     ' SG_ A m1 : 8|8@1+ (1,0) [0|255] "" Vector__XXX\n', "message Mux: multiplexed signals"),
    ("past_dlc", GOOD + 'BO_ 516 Short: 2 ECU\n SG_ B : 16|8@1+ (1,0) [0|255] "" Vector__XXX\n',
     "message Short: signal B reaches past the message's 2 data bytes"),
]


def run(generator, *args):
    return subprocess.run([generator, *args], capture_output=True, text=True)


def main():
    generator, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []
    for name, text, says in CASES:
        database = os.path.join(work, name + ".dbc")
        header = os.path.join(work, name + ".h")
        for path in (database, header):
            if os.path.exists(path):
                os.remove(path)
        if text is not None:
            with open(database, "w", encoding="ascii") as f:
                f.write(HEAD + text)
        done = run(generator, database, "-o", header)
        if done.returncode != 1 or says not in done.stderr or os.path.exists(header):
            failures.append(f"{name}: status {done.returncode}, header written "
                            f"{os.path.exists(header)}, said {done.stderr.strip()!r}")
        if name not in ("missing", "garbage"):
            done = run(generator, database, "-o", header, "--skip-unsupported")
            kept = open(header, encoding="ascii").read() if os.path.exists(header) else ""
            if done.returncode != 0 or "struct _Good_1" not in kept or says.split()[1] + "_1" in kept:
                failures.append(f"{name} --skip-unsupported: status {done.returncode}")
    database = os.path.join(work, "fd.dbc")
    first, second = os.path.join(work, "a.h"), os.path.join(work, "b.h")
    run(generator, database, "-o", first, "--message", "Good")
    run(generator, database, "-o", second, "--message", "Good")
    if open(first, encoding="ascii").read() != open(second, encoding="ascii").read():
        failures.append("the same database gave two different headers")
    for failure in failures:
        print(failure)
    print(f"{len(CASES)} refused databases checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
