#!/usr/bin/python3
"""The report page of `run --report`.

oracle: the frames the page decodes agree with canmatrix decoding the same
frames (plain, signed Motorola, multiplexed, extended; a frame cut short
shows exactly the signals its bytes hold), and the steps' results are those
the run prints.
browser: headless Chromium renders the pages: Vardek's demo decoded with
vehicle.dbc and its signals plotted, the failing run's failed steps marked,
units beyond ASCII as they are, and a screenshot that is not blank.

Usage: report_page_test.py oracle|browser VARDEK WORK_DIR COMMAND...
(COMMAND: [emulator] host-simulator; a Windows build gets the databases as
JSON exports, converted here, since no Python runs beside it)
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
MESSAGES = os.path.join(TOP, "tools", "mp64-messages")
CABIN = os.path.join(HERE, "report", "cabin.dbc")
VEHICLE = os.path.join(TOP, "plugins", "Vardek", "vehicle.dbc")
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu"]


def page(command, vardek, work, name, scenario, databases):
    """Runs the scenario with --report; the page's path and the run's output."""
    out = os.path.join(work, name + ".html")
    arguments = ["run", vardek, "--scenario", scenario, "--report", out]
    for database in databases:
        arguments += ["--database", database]
    result = subprocess.run(command + arguments, capture_output=True, text=True, timeout=120)
    assert os.path.exists(out), result.stderr
    return out, result


def embedded(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    data = re.search(r'<script type="application/json" id="run-data">(.*?)</script>', text, re.S)
    return text, json.loads(data.group(1))


def databases_for(command, work):
    """The .dbc files as they stand natively (the tool converts them); JSON under an emulator."""
    if len(command) == 1:
        return [CABIN, VEHICLE]
    exports = []
    for dbc in (CABIN, VEHICLE):
        target = os.path.join(work, os.path.basename(dbc) + ".json")
        subprocess.run([MESSAGES, dbc, "--json", "-o", target], check=True)
        exports.append(target)
    return exports


def oracle(command, vardek, work):
    import canmatrix.formats  # pylint: disable=import-outside-toplevel

    path, result = page(command, vardek, work, "failing",
                        os.path.join(HERE, "report", "failing.txt"), databases_for(command, work))
    text, data = embedded(path)
    problems = []
    if result.returncode != 1 or not data["failed"]:
        problems.append(f"exit status {result.returncode}, page failed={data['failed']}")
    printed = {int(n) for n in re.findall(r"FAILED line (\d+):", result.stdout)}
    marked = {s[0] for s in data["steps"] if s[2]}
    if printed != marked or not printed:
        problems.append(f"failed steps printed {printed}, marked on the page {marked}")
    if '"°C"' not in text or '"N·m"' not in text:
        problems.append("units beyond ASCII are not in the page as they are")

    frames = {}
    for dbc in (CABIN, VEHICLE):
        for frame in canmatrix.formats.loadp_flat(dbc).frames:
            frames[(frame.arbitration_id.id, frame.arbitration_id.extended)] = frame
    decoded = 0
    for number, _, ident, ext, _, dlc, data_hex, _, message, values in data["frames"]:
        known = frames.get((ident, bool(ext)))
        if known is None:
            if message != -1:
                problems.append(f"frame {number} ({ident:X}) decoded without a message")
            continue
        name, signals = data["messages"][message]
        if name != known.name:
            problems.append(f"frame {number}: message {name}, canmatrix says {known.name}")
            continue
        raw = bytes.fromhex(data_hex)
        low = {k: v.phys_value for k, v in known.decode(raw + bytes(8 - dlc)).items()}
        high = {k: v.phys_value for k, v in known.decode(raw + b"\xff" * (8 - dlc)).items()}
        for (signal, _), value in zip(signals, values):
            # Carried by the frame: the same whatever its missing bytes hold.
            expected = low.get(signal) if low.get(signal) == high.get(signal) else None
            if (value is None) != (expected is None) or \
                    (value is not None and abs(value - float(expected)) > 1e-9):
                problems.append(f"frame {number} {name}.{signal}: page {value}, canmatrix {expected}")
            decoded += value is not None
    if decoded < 15:
        problems.append(f"only {decoded} signal values decoded")
    # The registration texts, as Vardek registers them.
    for ability in ("custom function ReadVer(void)",
                    "custom function MakeCheckSum(const pu8 AData, const u8 ALen)"):
        if ability not in data["abilities"]:
            problems.append(f"the page's abilities lack {ability}: {data['abilities']}")
    return problems + long_run(command, vardek, work)


def long_run(command, vardek, work):
    """A run too long to keep every frame: the page keeps the first and last 5000
    and the 100 before and after each failed step, and none other."""
    count, failed_at = 20000, 10000  # frames 1 ms apart; the step fails after frame 10000
    with open(os.path.join(work, "long.log"), "w", encoding="ascii") as log:
        for i in range(count):
            log.write(f"({i // 1000}.{i % 1000:03d}000) can0 123#{i:04X}\n")
    scenario = os.path.join(work, "long.txt")
    with open(scenario, "w", encoding="ascii") as f:
        f.write(f"replay long.log\nadvance {failed_at - 1}\nexpect var MCUVersion 999\n"
                f"advance {count}\n")
    path, result = page(command, vardek, work, "long", scenario, [])
    _, data = embedded(path)
    kept = {int(f[6], 16) for f in data["frames"] if f[2] == 0x123}
    expected = set(range(5000)) | set(range(failed_at - 100, failed_at + 100)) | \
        set(range(count - 5000, count))
    if result.returncode != 1 or kept != expected:
        return [f"long run: exit status {result.returncode}; kept {len(kept)} frames, missing "
                f"{sorted(expected - kept)[:5]}, beyond {sorted(kept - expected)[:5]}"]
    return []


def png_colours(path):
    """The number of distinct pixel colours of an 8-bit RGB(A) PNG, read by hand."""
    with open(path, "rb") as f:
        blob = f.read()
    pos, chunks, header = 8, [], None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    width, height, depth, colour_type = header[:4]
    assert depth == 8 and colour_type in (2, 6), header
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride, rows, prev = width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return len({row[i:i + 3] for row in rows[::4] for i in range(0, stride, bpp * 4)})


def browser(command, vardek, work):
    if shutil.which("chromium") is None:
        print("chromium is not installed (scripts/install-deps.sh installs it): skipped")
        sys.exit(77)
    demo, result = page(command, vardek, work, "demo",
                        os.path.join(TOP, "scenarios", "vardek-demo.txt"), [VEHICLE])
    failing, _ = page(command, vardek, work, "failing",
                      os.path.join(HERE, "report", "failing.txt"), [CABIN, VEHICLE])
    problems = [] if result.returncode == 0 else [f"demo: exit status {result.returncode}"]
    dom = {}
    for name, path in (("demo", demo), ("failing", failing)):
        done = subprocess.run(CHROMIUM + ["--window-size=1280,2400", "--dump-dom",
                                          "file://" + path], capture_output=True, timeout=120)
        dom[name] = done.stdout.decode("utf-8")
    d = dom["demo"]
    # Rendered by the script: the result, decoded rows with units, plots with their lines.
    if 'id="result">passed<' not in d:
        problems.append("demo: no passed result rendered")
    if not re.search(r'class="x"[^>]*>HCU_1_6: Checksum_HCU_1_6=96 HCU_DCDCPrechargeCurrentLimit='
                     r'51 A .*?HCU_DCDCHVOutputVoltageRequest=204 V', d):
        problems.append("demo: the frame 0F8 is not shown decoded with its units")
    plots = re.findall(r'<div class="name">([^<]*)</div><svg.*?<polyline points="([^"]*)"', d)
    drawn = {name for name, points in plots if len(points.split()) >= 2}
    for wanted in ("EEM_2.EEM_DCDCLVOutputVoltageRequest [V]", "CAN7C1 (variable)"):
        if wanted not in drawn:
            problems.append(f"demo: no plot of {wanted} (plots: {sorted(drawn)[:5]})")
    f = dom["failing"]
    failed = re.findall(r'<div class="step failed"[^>]*><span class="mono">line (\d+)</span>'
                        r'<span class="result">FAILED</span>', f)
    if failed != ["11", "13"]:
        problems.append(f"failing: steps marked failed {failed}, expected lines 11 and 13")
    if 'id="result">FAILED<' not in f or "closest seen: 0F8 [60 11 22 33 44 55 66 07]" not in f:
        problems.append("failing: no FAILED result or no nearest frames shown")
    if "Climate: CabinTemp=5 °C OutsideTemp=-203 °C Fan=7" not in f or \
            "Seats: Seat=1 BackrestAngle=40 °" not in f:
        problems.append("failing: cabin.dbc frames not decoded with their units as they are")
    shot = os.path.join(work, "failing.png")
    subprocess.run(CHROMIUM + [f"--screenshot={shot}", "--window-size=1280,900",
                               "file://" + failing], capture_output=True, timeout=120)
    colours = png_colours(shot) if os.path.exists(shot) else 0
    if colours < 20:
        problems.append(f"failing: the screenshot has {colours} colours, it looks blank")
    return problems


def main():
    mode, vardek, work, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    problems = {"oracle": oracle, "browser": browser}[mode](command, vardek, os.path.abspath(work))
    for problem in problems or []:
        print("FAILED:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
