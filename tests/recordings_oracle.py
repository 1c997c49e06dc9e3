#!/usr/bin/python3
"""ASC and BLF recordings against python-can, in both directions.

python-can writes a table of messages as ASC and as BLF (compressed, stored,
and in containers so small that objects run on from one to the next); `run
--replay` plays each through the echo plug-in with `--trace` in candump, ASC
and BLF. python-can's LogReader must read every trace back to the frames of
the recording it wrote (identifiers, kinds, remote flags, DLCs, data,
channels, directions, times), CAN FD and error frames skipped and named once.
Broken files are refused with status 2 before the plug-in is looked at,
naming the format and the line or object.

Usage: recordings_oracle.py ECHO_PLUGIN WORK_DIR COMMAND...   (COMMAND: [emulator] host-simulator)
"""
import os
import subprocess
import sys
import zlib

import can

START = 1733000000.25  # the recordings' first message
TRACE_START = 1800000000.0  # --trace-start of the traces written back


def message(t, ident, data=b"", **options):
    options.setdefault("is_extended_id", False)
    return can.Message(timestamp=START + t, arbitration_id=ident, data=data, **options)


# Identifiers the echo plug-in does not answer (0x100, 0x18DA00F1), so the
# trace's Rx frames are the recording's.
MESSAGES = [
    message(0.0, 0x7C9, bytes.fromhex("101362f194313035"), channel=0),
    message(0.000125, 0x1, b"", channel=0),
    message(0.0015, 0x18DAF110, b"\x02\x10", is_extended_id=True, channel=1, is_rx=False),
    message(0.002, 0x7FF, bytes(range(5)), channel=2),
    message(0.0025, 0x123, is_remote_frame=True, dlc=4, channel=0),
    message(0.003, 0x1FFFFFFF, bytes(8), is_extended_id=True, is_remote_frame=True, dlc=0, channel=3),
    message(0.0031, 0x0F8, b"", is_fd=True, channel=0),  # filled below: 12 bytes
    message(0.0032, 0, b"", is_error_frame=True, channel=0),
    message(0.25, 0x000, bytes([0xFF] * 8), channel=255),
    message(1.0, 0x2A0, bytes([0xA5] * 3), channel=0),
]
MESSAGES[6] = can.Message(timestamp=START + 0.0031, arbitration_id=0x0F8, is_extended_id=False,
                          is_fd=True, data=bytes(range(12)), channel=0)
CLASSIC = [m for m in MESSAGES if not m.is_fd and not m.is_error_frame]
SKIPPED = "1 CAN FD frame and 1 error frame"


def write(path, writer, **options):
    with writer(path, **options) as w:
        for m in MESSAGES:
            w.on_message_received(m)


def key(m, first, base):
    """What must survive: the frame, its channel and direction, its time after `first`."""
    channel = m.channel
    if isinstance(channel, str):  # candump: "can2"
        channel = int(channel[3:])
    data = b"" if m.is_remote_frame else bytes(m.data)
    return (round(m.timestamp - first + base, 6), m.arbitration_id, m.is_extended_id,
            m.is_remote_frame, m.dlc, data, channel)


def read_back(path):
    return list(can.LogReader(path))


def run(command, *arguments):
    return subprocess.run(command + list(arguments), capture_output=True, text=True, timeout=120)


def check_replay(problems, echo, command, recording):
    """Replays `recording` into each trace format and reads the traces back."""
    want = [key(m, START, 0) for m in CLASSIC]
    for extension in ("log", "asc", "blf"):
        trace = f"{recording}.trace.{extension}"
        result = run(command, "run", echo, "--replay", recording, "--trace", trace,
                     "--trace-start", str(TRACE_START))
        if result.returncode != 0:
            problems.append(f"{recording} -> {trace}: status {result.returncode}: {result.stderr}")
            continue
        named = result.stdout.count(SKIPPED)
        if named != 1:
            problems.append(f"{recording}: '{SKIPPED}' named {named} times in the output")
        got = read_back(trace)
        if any(not m.is_rx for m in got):
            problems.append(f"{trace}: a replayed frame reads back as sent by the host")
        # ASC counts from the trigger block (virtual 0), BLF and candump from the base.
        base = 0 if extension == "asc" else TRACE_START
        keys = [key(m, base, 0) for m in got]
        if keys != want:
            problems.append(f"{recording} -> {trace}: python-can read\n  {keys}\nexpected\n  {want}")


def blf_bytes(objects, method=2):
    """A BLF file of one container holding `objects` (bytes), python-can's header."""
    data = b"".join(objects)
    packed = zlib.compress(data) if method == 2 else data
    size = 32 + len(packed)
    container = (b"LOBJ" + (16).to_bytes(2, "little") + (1).to_bytes(2, "little")
                 + size.to_bytes(4, "little") + (10).to_bytes(4, "little")
                 + method.to_bytes(2, "little") + bytes(6) + len(data).to_bytes(4, "little")
                 + bytes(4) + packed + bytes(size % 4))
    header = b"LOGG" + (144).to_bytes(4, "little") + bytes(136)
    return header + container


def can_object(channel=1, dlc=1, ident=0x123, size=48):
    body = (channel.to_bytes(2, "little") + bytes([0, dlc]) + ident.to_bytes(4, "little")
            + bytes(8))
    return (b"LOBJ" + (32).to_bytes(2, "little") + (1).to_bytes(2, "little")
            + size.to_bytes(4, "little") + (1).to_bytes(4, "little")
            + (2).to_bytes(4, "little") + bytes(12) + body)[:size]


ASC_HEAD = "date Sun Dec 13 06:35:54.123 PM 2026\nbase hex  timestamps absolute\n"
BROKEN = [  # file name, content, what stderr must hold
    ("bad-id.asc", ASC_HEAD + "   0.000100 1  12G             Rx   d 1 00\n",
     "(ASC), line 3: the identifier '12G'"),
    ("short.asc", ASC_HEAD + "   0.000100 1  123             Rx   d 8 01 02\n",
     "(ASC), line 3: DLC 8 needs 8 data bytes, the line has 2"),
    ("channel0.asc", ASC_HEAD + "   0.000100 0  123             Rx   d 1 01\n",
     "(ASC), line 3: channel 0: ASC channels count from 1"),
    ("binary.asc", ASC_HEAD + "\x01\x02\x03\n", "(ASC), line 3: a control character"),
    ("bad-base.asc", "date x\nbase octal\n", "(ASC), line 2: the base is hex or dec"),
    ("header.blf", b"LOGG" + bytes(10), "(BLF), the file header"),
    ("cut.blf", blf_bytes([can_object()])[:-5], "(BLF), the container at byte 144: the file ends"),
    ("zlib.blf", blf_bytes([can_object()])[:-8] + bytes(8), "(BLF), the container at byte 144: its compressed data"),
    ("method.blf", blf_bytes([can_object()], method=7), "compression method 7 is unknown"),
    ("channel.blf", blf_bytes([can_object(channel=0)]), "object 1 (in the container at byte 144), CAN_MESSAGE: channel 0"),
    ("dlc.blf", blf_bytes([can_object(dlc=16)]), "object 1 (in the container at byte 144), CAN_MESSAGE: DLC 16"),
    ("short.blf", blf_bytes([can_object(size=40)]), "object 1 (in the container at byte 144), CAN_MESSAGE: 8 bytes after its header"),
    ("standard.blf", blf_bytes([can_object(ident=0x800)]), "standard identifier 800 is above 7FF"),
    ("other.txt", "hello\n", "python3 -m can.logconvert"),
]


def check_broken(problems, command):
    for name, content, says in BROKEN:
        with open(name, "wb") as f:
            f.write(content.encode("latin-1") if isinstance(content, str) else content)
        result = run(command, "run", "no-such-plugin.mp64", "--replay", name)
        if result.returncode != 2 or says not in result.stderr:
            problems.append(f"{name}: status {result.returncode}, stderr {result.stderr!r}, "
                            f"expected 2 and {says!r}")


def main():
    echo, work, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    problems = []
    recordings = {
        "python-can.asc": (can.ASCWriter, {}),
        "python-can.blf": (can.BLFWriter, {}),
        "stored.blf": (can.BLFWriter, {"compression_level": 0}),
        "small-containers.blf": (can.BLFWriter, {"max_container_size": 70}),
    }
    for name, (writer, options) in recordings.items():
        write(name, writer, **options)
        # The oracle's own reading of what it wrote is the reference.
        read = [key(m, START, 0) for m in read_back(name) if not m.is_fd and not m.is_error_frame]
        if read != [key(m, START, 0) for m in CLASSIC] and not name.endswith(".asc"):
            problems.append(f"python-can reads its own {name} differently: {read}")
        check_replay(problems, echo, command, name)
    check_broken(problems, command)
    for problem in problems:
        print("FAILED:", problem)
    print(f"recordings read and written against python-can: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
