#!/usr/bin/python3
"""mp64-messages on databases and arguments it must refuse: one line naming
the message, or the line canmatrix cannot read, and the reason, exit status
1, no header written and no traceback; with --skip-unsupported the others are
written; --channel outside 1 to 256 is a usage error (status 2). What it
must take: signed and multiplexed signals, the holder of unplaced signals
(left out with a line), units beyond ASCII. Also: the setter
choice, comments that say what signed setters and multiplexing do, and the
same database gives the same header twice.

Usage: messages_generator_test.py GENERATOR WORK_FOLDER
"""
import os
import subprocess
import sys

HEAD = 'VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU RX\n\n'
GOOD = 'BO_ 256 Good: 8 ECU\n SG_ Level : 0|8@1+ (1,0) [0|255] "" RX\n\n'
SIGNED = GOOD + 'BO_ 514 Sign: 8 ECU\n SG_ S : 0|8@1- (1,0) [-128|127] "" RX\n'
# Signed fields of 12 and 64 bits, a signal present for multiplexer values 1 and 3 to 5.
COMMENTED = GOOD + ('BO_ 515 Mux: 8 ECU\n SG_ Sel M : 0|8@1+ (1,0) [0|255] "" RX\n'
                    ' SG_ A m1 : 8|12@1- (0.5,1) [0|0] "" RX\n'
                    'BO_ 521 Long: 8 ECU\n SG_ L : 0|64@1- (1,0) [0|0] "" RX\n\n'
                    'SG_MUL_VAL_ 515 A Sel 1-1, 3-5;\n')
DEGREES_UTF8 = ('BO_ 256 Good: 8 ECU\n SG_ T : 0|8@1+ (1,-40) [-40|215] "\u00b0C" RX\n'
                .encode("utf-8"))
# (name, database text (None: no file, "/": a folder, bytes: as they are, else
#  written in Latin-1), arguments, exit status,
#  what stderr says, whether --skip-unsupported writes the good message)
CASES = [
    ("missing", None, [], 1, "cannot read", False),
    ("folder", "/", [], 1, "is a folder, not a database", False),
    ("garbage", "this is not a database at all {{{", [], 1, "cannot read", False),
    ("no_colon", GOOD + 'BO_ 257 Broken 8 ECU\n SG_ B : 8|8@1+ (1,0) [0|255] "" RX\n', [], 1,
     "line 12 does not parse: BO_ 257 Broken 8 ECU", False),
    ("broken_signal", GOOD + 'BO_ 258 Fine: 8 ECU\n SG_ C : 8|8@1+ (1,0 [0|255] "" RX\n', [], 1,
     'line 13 does not parse: SG_ C : 8|8@1+ (1,0 [0|255] "" RX', False),
    ("values_of_no_message", GOOD + 'VAL_ 999 Level 0 "off" 1 "on" ;\n', [], 1,
     "canmatrix: Error with Line", False),
    ("nine", GOOD + 'BO_ 520 Nine: 9 ECU\n SG_ A : 0|8@1+ (1,0) [0|255] "" RX\n', [], 1,
     "message Nine: a 9-byte payload", True),
    ("fd", GOOD + 'BO_ 512 Wide: 64 ECU\n SG_ A : 0|8@1+ (1,0) [0|255] "" RX\n', [], 1,
     "message Wide: a 64-byte payload", True),
    ("float", GOOD + 'BO_ 513 Real: 8 ECU\n SG_ F : 0|32@1+ (1,0) [0|1] "" RX\n\n'
     "SIG_VALTYPE_ 513 F : 1;\n", [], 1, "message Real: signal F is floating-point", True),
    # The way out named as the author types it: on the command line, or in CMake.
    ("float_hint", GOOD + 'BO_ 513 Real: 8 ECU\n SG_ F : 0|32@1+ (1,0) [0|1] "" RX\n\n'
     "SIG_VALTYPE_ 513 F : 1;\n", [], 1,
     "nothing written; --skip-unsupported leaves such messages out", False),
    ("float_hint_cmake", GOOD + 'BO_ 513 Real: 8 ECU\n SG_ F : 0|32@1+ (1,0) [0|1] "" RX\n\n'
     "SIG_VALTYPE_ 513 F : 1;\n", ["--cmake"], 1,
     "nothing written; SKIP_UNSUPPORTED leaves such messages out", False),
    ("unknown_setter_cmake", GOOD, ["--cmake", "--setter", "Nothing"], 1,
     "SETTERS Nothing: no such signal", False),
    ("signed", SIGNED, [], 0, "", False),
    ("commented", COMMENTED, [], 0, "", False),
    ("signed_no_setters", SIGNED, ["--no-setters"], 0, "", False),
    ("signed_left_out", SIGNED, ["--setter", "Level"], 0, "", False),
    ("factor_0_setter", GOOD + 'BO_ 518 Zero: 8 ECU\n SG_ Z : 0|8@1+ (0,3) [3|3] "" RX\n',
     ["--setter", "Z"], 1, "message Zero: --setter Z: factor 0 gives every raw value the same "
     "physical value", False),
    ("factor_0", GOOD + 'BO_ 518 Zero: 8 ECU\n SG_ Z : 0|8@1+ (0,3) [3|3] "" RX\n', [], 0, "",
     False),
    ("multiplexed", GOOD + 'BO_ 515 Mux: 8 ECU\n SG_ Sel M : 0|8@1+ (1,0) [0|255] "" RX\n'
     ' SG_ A m1 : 8|8@1+ (1,0) [0|255] "" RX\n', [], 0, "", False),
    ("unplaced", GOOD + 'BO_ 3221225472 UNPLACED: 0 ECU\n SG_ U : 0|8@1+ (1,0) [0|255] "" RX\n',
     [], 0, "message UNPLACED: 0 data bytes holding 1 signal, the database's place for signals "
     "that belong to no message (left out)", False),
    ("duplicate", GOOD + 'BO_ 519 Dup: 8 ECU\n SG_ S : 0|8@1+ (1,0) [0|255] "" RX\n'
     ' SG_ S : 8|8@1- (1,0) [-128|127] "" RX\n', [], 0,
     "message Dup: signal S is S_2 in C++ (set_S names signal S of the message)", False),
    ("degrees_utf8", DEGREES_UTF8, [], 0, "", False),
    ("degrees_as_latin1", DEGREES_UTF8, ["--encoding", "latin-1"], 0, "", False),
    ("degrees_as_ascii", DEGREES_UTF8, ["--encoding", "ascii"], 1,
     "it is not ascii text: line 10 holds byte 0xC2", False),
    ("unknown_encoding", GOOD, ["--encoding", "nonsense"], 2,
     "--encoding nonsense: no such encoding", False),
    ("degrees", 'BO_ 256 Good: 8 ECU\n SG_ T : 0|8@1+ (1,-40) [-40|215] "\u00b0C" RX\n', [], 0, "",
     False),
    ("past_dlc", GOOD + 'BO_ 516 Short: 2 ECU\n SG_ B : 16|8@1+ (1,0) [0|255] "" RX\n', [], 1,
     "message Short: signal B reaches past the message's 2 data bytes", True),
    ("zero_length", GOOD + 'BO_ 517 Empty: 8 ECU\n SG_ Z : 8|0@1+ (1,0) [0|0] "" RX\n', [], 1,
     "message Empty: signal Z has length 0", True),
    ("unknown_setter", GOOD, ["--setter", "Nothing"], 1, "--setter Nothing: no such signal", False),
    ("unwritable", GOOD, ["-o", "/nonexistent/x.h"], 1,
     "cannot write /nonexistent/x.h: No such file or directory", False),
    ("channel_0", GOOD, ["--channel", "0"], 2, "--channel takes 1 to 256", False),
    ("channel_257", GOOD, ["--channel", "257"], 2, "--channel takes 1 to 256", False),
    ("channel_256", GOOD, ["--channel", "256"], 0, "", False),
]


def run(generator, *args):
    return subprocess.run([generator, *args], capture_output=True, text=True)


def prepare(work, name, text):
    database = os.path.join(work, name + ".dbc")
    header = os.path.join(work, name + ".h")
    for path in (database, header):
        if os.path.exists(path):
            os.remove(path)
    if text == "/":
        return work, header
    if isinstance(text, bytes):
        with open(database, "wb") as f:
            f.write(HEAD.encode("ascii") + text)
    elif text is not None:
        with open(database, "w", encoding="latin-1") as f:  # as DBC files are written
            f.write(HEAD + text)
    return database, header


def read(path):
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def check_case(generator, work, case):
    name, text, arguments, status, says, skip_keeps_good = case
    database, header = prepare(work, name, text)
    done = run(generator, database, "-o", header, *arguments)
    lines = done.stderr.strip().splitlines()
    written = os.path.exists(header)
    if (done.returncode != status or says not in done.stderr or written != (status == 0)
            or "Traceback" in done.stderr or done.stdout or (status == 0 and len(lines) != bool(says))):
        return [f"{name}: status {done.returncode}, header written {written}, "
                f"said {done.stderr.strip()!r}"]
    if not skip_keeps_good:
        return []
    done = run(generator, database, "-o", header, "--skip-unsupported")
    kept = read(header)
    refused = says.split()[1].rstrip(":")
    if done.returncode != 0 or "struct _Good_1" not in kept or f"_{refused}_1" in kept:
        return [f"{name} --skip-unsupported: status {done.returncode}"]
    return []


def main():
    generator, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []
    for case in CASES:
        failures += check_case(generator, work, case)
    text = read(os.path.join(work, "signed_left_out.h"))
    if ("set_Level" not in text or "set_S" in text or "get_S()" not in text
            or "S_Sign_1 = {0, 1, 0, 8, 1.0, 0.0};" not in text):
        failures.append("--setter Level: wanted set_Level, get_S, no set_S and the signed S's "
                        "raw field as its descriptor")
    if "set_S(double value) {\n    framework::set_signed_can_signal(::S_Sign_1, 1.0, 0.0," not in read(
            os.path.join(work, "signed.h")):
        failures.append("signed: S's setter does not work out its raw field")
    if "void set_S_2(double value) {\n    framework::set_signed_can_signal(::S_2_Dup_1," not in read(
            os.path.join(work, "duplicate.h")):
        failures.append("duplicate: the second S is not S_2 with its own descriptor")
    # What the setters do: the raw value held to the field's two's complement range.
    text = read(os.path.join(work, "commented.h"))
    for says in ("present when Sel (set_Sel) is 1 or 3..5", "held to -2048..2047",
                 "held to -9223372036854775808..9223372036854775807"):
        if says not in text:
            failures.append(f"commented: no comment saying {says!r}")
    text = read(os.path.join(work, "factor_0.h"))
    if "set_Z" in text or "no setter: factor 0" not in text or "get_Z()" not in text:
        failures.append("factor 0: wanted get_Z, no set_Z and a comment saying why")
    if 'unit "\u00b0C"' not in read(os.path.join(work, "degrees.h")):
        failures.append("degrees: the unit did not reach the comment as UTF-8")
    if 'unit "\u00b0C"' not in read(os.path.join(work, "degrees_utf8.h")):
        failures.append("degrees_utf8: a UTF-8 database was not read as UTF-8")
    if 'unit "\u00c2\u00b0C"' not in read(os.path.join(work, "degrees_as_latin1.h")):
        failures.append("degrees_as_latin1: --encoding latin-1 did not read the bytes as Latin-1")
    database = os.path.join(work, "fd.dbc")
    first, second = os.path.join(work, "a.h"), os.path.join(work, "b.h")
    run(generator, database, "-o", first, "--message", "Good")
    run(generator, database, "-o", second, "--message", "Good")
    if read(first) != read(second):
        failures.append("the same database gave two different headers")
    for failure in failures:
        print(failure)
    print(f"{len(CASES)} databases and argument sets checked, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
