#!/usr/bin/python3
"""The report page of `run --report`.

oracle: the frames the page decodes agree with canmatrix decoding the same
frames (plain, signed Motorola, multiplexed, extended, floating-point; a frame
cut short shows exactly the signals its bytes hold), the steps' results are
those the run prints, and where a value changes several times at one instant
its plot passes through the first, lowest, highest and last of them in their
order and ends at the last.
browser: headless Chromium renders the pages: Vardek's demo decoded with
vehicle.dbc and its signals plotted, the failing run's failed steps marked and
listed in the header with the first in view, units beyond ASCII as they are,
each plot's last value beside it and its time axis marked, the rows of one
instant in the order they happened, and a screenshot that is not blank.
ended: PLUGIN is the misbehave fixture; a run it ends by a crash, a time-out,
exit() or abort() still leaves a whole page, marked with how it ended, that
shows the frames, the custom call and its result, and the log lines up to there.

Usage: report_page_test.py oracle|browser VARDEK WORK_DIR COMMAND...
       report_page_test.py ended MISBEHAVE WORK_DIR COMMAND...
(COMMAND: [emulator] host-simulator; a Windows build gets the databases as
JSON exports, converted here, since no Python runs beside it)
"""
import html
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
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def page(command, vardek, work, name, scenario, databases, extra=()):
    """Runs the scenario with --report; the page's path and the run's output."""
    out = os.path.join(work, name + ".html")
    if os.path.exists(out):
        os.remove(out)
    arguments = ["run", vardek, "--scenario", scenario, "--report", out, *extra]
    for database in databases:
        arguments += ["--database", database]
    result = subprocess.run(command + arguments, capture_output=True, text=True, timeout=120)
    assert os.path.exists(out), result.stderr
    return out, result


def chromium(work, path, *arguments):
    """Headless Chromium on the page with a profile of its own; its standard output."""
    profile = os.path.join(work, "chromium-profile")
    shutil.rmtree(profile, ignore_errors=True)
    done = subprocess.run(CHROMIUM + [f"--user-data-dir={profile}", *arguments, "file://" + path],
                          capture_output=True, timeout=120)
    return done.stdout.decode("utf-8")


def dom_of(work, path):
    return chromium(work, path, "--window-size=1280,2400", "--dump-dom")


def screenshot_colours(work, path, name):
    shot = os.path.join(work, name + ".png")
    if os.path.exists(shot):
        os.remove(shot)
    chromium(work, path, f"--screenshot={shot}", "--window-size=1280,900")
    return png_colours(shot) if os.path.exists(shot) else 0


def timeline(dom):
    """The timeline's rows in the document: (kind, text of its last cell)."""
    rows = []
    for kind, body in re.findall(r'<div class="row ([a-z]+)">(.*?)</div>', dom):
        cells = re.findall(r"<span[^>]*>([^<]*)</span>", body)
        rows.append((kind, html.unescape(cells[-1]) if cells else ""))
    return rows


def embedded(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    data = re.search(r'<script type="application/json" id="run-data">(.*?)</script>', text, re.S)
    assert data, f"{path}: the page holds no data"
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

    decoded = decoded_by_canmatrix(data, problems)
    if decoded < 15:
        problems.append(f"only {decoded} signal values decoded")
    instants(command, vardek, work, problems)
    # The registration texts, as Vardek registers them.
    for ability in ("custom function ReadVer(void)",
                    "custom function MakeCheckSum(const pu8 AData, const u8 ALen)"):
        if ability not in data["abilities"]:
            problems.append(f"the page's abilities lack {ability}: {data['abilities']}")
    return problems + long_run(command, vardek, work)


def decoded_by_canmatrix(data, problems):
    """Checks each decoded frame of the page against canmatrix; answers how many values."""
    import canmatrix.formats  # pylint: disable=import-outside-toplevel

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
        for (signal, *_), value in zip(signals, values):
            # Carried by the frame: the same whatever its missing bytes hold.
            expected = low.get(signal) if low.get(signal) == high.get(signal) else None
            if (value is None) != (expected is None) or \
                    (value is not None and abs(value - float(expected)) > 1e-9):
                problems.append(f"frame {number} {name}.{signal}: page {value}, canmatrix {expected}")
            decoded += value is not None
    return decoded


def instants(command, vardek, work, problems):
    """Values that change several times at one instant: the plot keeps their order."""
    import canmatrix.formats  # pylint: disable=import-outside-toplevel

    path, result = page(command, vardek, work, "instants",
                        os.path.join(HERE, "report", "instants.txt"), databases_for(command, work))
    if result.returncode != 0:
        problems.append(f"instants: exit status {result.returncode}: {result.stderr}")
    _, data = embedded(path)
    decoded_by_canmatrix(data, problems)
    frames = {(f.arbitration_id.id, f.arbitration_id.extended): f
              for f in canmatrix.formats.loadp_flat(CABIN).frames}
    sent = {}  # series name: [(time, value)] in the order the frames came
    for _, time, ident, ext, _, dlc, data_hex, _, _, _ in data["frames"]:
        known = frames[(ident, bool(ext))]
        for name, value in known.decode(bytes.fromhex(data_hex) + bytes(8 - dlc)).items():
            sent.setdefault(f"{known.name}.{name}", []).append((time, float(value.phys_value)))
    series = {s[0]: s[4] for s in data["series"]}
    for name in ("Powertrain.Torque", "Seats.Seat", "Sensor.Pressure"):
        points = list(zip(series.get(name, [])[::2], series.get(name, [])[1::2]))
        for time in sorted({t for t, _ in sent.get(name, [])}):
            values = [v for t, v in sent[name] if t == time]
            plotted = [v for t, v in points if t == time]
            wanted = {values[0], values[-1], min(values), max(values)}
            if not plotted or plotted[0] != values[0] or plotted[-1] != values[-1] or \
                    not wanted <= set(plotted) or not is_subsequence(plotted, values):
                problems.append(f"instants: {name} at {time} us plotted {plotted}, sent {values}")
        if not points or not sent.get(name) or points[-1][1] != sent[name][-1][1]:
            problems.append(f"instants: {name} does not end at its last value {sent.get(name)}")
    return path


def is_subsequence(part, whole):
    rest = iter(whole)
    return all(any(x == y for y in rest) for x in part)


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


def line_of(source, text):
    """The number of the line of the repository's file `source` that holds `text`."""
    with open(os.path.join(HERE, "..", source), encoding="utf-8") as f:
        return next(n for n, line in enumerate(f, 1) if f'"{text}"' in line)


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
    cabin, vehicle = databases_for(command, work)
    demo, result = page(command, vardek, work, "demo",
                        os.path.join(TOP, "scenarios", "vardek-demo.txt"), [vehicle])
    failing, _ = page(command, vardek, work, "failing",
                      os.path.join(HERE, "report", "failing.txt"), [cabin, vehicle])
    problems = [] if result.returncode == 0 else [f"demo: exit status {result.returncode}"]
    d, f = dom_of(work, demo), dom_of(work, failing)
    # Rendered by the script: the result, decoded rows with units, plots with their lines.
    if 'id="result">passed<' not in d or 'id="failures"></div>' not in d:
        problems.append("demo: no passed result rendered, or failures listed")
    if not re.search(r'class="x"[^>]*>HCU_1_6: Checksum_HCU_1_6=96 HCU_DCDCPrechargeCurrentLimit='
                     r'51 A .*?HCU_DCDCHVOutputVoltageRequest=204 V', d):
        problems.append("demo: the frame 0F8 is not shown decoded with its units")
    plots = re.findall(r'<div class="name">([^<]*)</div>(?:<span class="last">[^<]*</span>)?</div>'
                       r'<svg.*?<polyline points="([^"]*)"', d)
    drawn = {name for name, points in plots if len(points.split()) >= 2}
    for wanted in ("EEM_2.EEM_DCDCLVOutputVoltageRequest [V]", "CAN7C1 (variable)"):
        if wanted not in drawn:
            problems.append(f"demo: no plot of {wanted} (plots: {sorted(drawn)[:5]})")
    # The time axis is marked between its ends: the demo runs 0.58 s.
    axis = re.findall(r'class="tick-label">([^<]*)<', d)
    if len(set(axis)) < 4:
        problems.append(f"demo: the time axis marks only {sorted(set(axis))}")
    failed = re.findall(r'<div class="step failed( current)?"[^>]*><span class="mono">line (\d+)'
                        r'</span><span class="result">FAILED</span>', f)
    if [line for _, line in failed] != ["11", "13"] or failed[0][0] != " current":
        problems.append(f"failing: steps marked failed {failed}, expected lines 11 (shown) and 13")
    # The header counts and lists the failures, each a link to its step.
    listed = re.findall(r'<li><a href="#step-(\d+)">line (\d+): ', f)
    if "<h3>2 failed steps</h3>" not in f or [line for _, line in listed] != ["11", "13"] or \
            not all(re.search(f'<div class="step[^"]*" id="step-{i}"[^>]*><span class="mono">'
                              f'line {line}<', f) for i, line in listed):
        problems.append(f"failing: the header lists {listed}, not the failed lines 11 and 13")
    if 'id="result">FAILED<' not in f or "closest seen: 0F8 [60 11 22 33 44 55 66 07]" not in f:
        problems.append("failing: no FAILED result or no nearest frames shown")
    if "Climate: CabinTemp=5 °C OutsideTemp=-203 °C Fan=7" not in f or \
            "Seats: Seat=1 BackrestAngle=40 °" not in f:
        problems.append("failing: cabin.dbc frames not decoded with their units as they are")
    # The page opens at the first failure: its row is among the timeline's rows drawn.
    if not any(kind == "fail" and text.startswith("line 11:") for kind, text in timeline(f)):
        problems.append("failing: the timeline does not open at the first failure")
    names = re.search(r'id="summary">([^<]*)<', f).group(1)
    given = ", ".join(os.path.basename(x) for x in (cabin, vehicle))
    if not names.startswith(vardek + ":") or not names.endswith("decoded with " + given):
        problems.append(f"failing: the header names {names!r}, not the files as given")
    colours = screenshot_colours(work, failing, "failing")
    if colours < 20:
        problems.append(f"failing: the screenshot has {colours} colours, it looks blank")

    # Last values beside the plots, a float signal decoded, as canmatrix reads them.
    i = dom_of(work, instants(command, vardek, work, problems))
    for name, text in (("Powertrain.Torque [N·m]", "last 0.5 N·m"), ("Seats.Seat", "last 0"),
                       ("Sensor.Pressure [bar]", "last 4 bar")):
        if f'<div class="name">{name}</div><span class="last">{text}</span>' not in i:
            problems.append(f"instants: the plot of {name} does not show {text!r} beside it")
    if "Sensor: Pressure=4 bar Level=42" not in i:
        problems.append("instants: the floating-point signal is not decoded")

    # At one instant the rows keep the order in which things happened.
    probe = os.path.join(os.path.dirname(vardek), "probe" + os.path.splitext(vardek)[1])
    order, _ = page(command, probe, work, "order", os.path.join(HERE, "report", "order.txt"), [cabin])
    rows = [(kind, text.split(": ")[-1] if kind in ("app", "test") else text.split(":")[0])
            for kind, text in timeline(dom_of(work, order))]
    wanted = [("rx", "Climate"), ("var", "ProbeCount = 1"), ("app", "key 76"), ("test", "count 1"),
              ("rx", "Seats"), ("var", "ProbeCount = 2"), ("app", "key 76"), ("test", "count 2")]
    if rows != wanted:
        problems.append(f"order: the rows of one instant are {rows}, expected {wanted}")
    return problems


# Each way a plug-in ends a run: (name, misdeed, the page's mark, what the line says).
ENDINGS = [
    ("crash", 12, "crashed", "a bad memory access"),
    ("timeout", 4, "timed out", "did not return"),
    ("exit", 6, "exited", "called exit(3)"),
    ("abort", 7, "exited", "called abort()"),
]


def ended(command, misbehave, work):
    if shutil.which("chromium") is None:
        print("chromium is not installed (scripts/install-deps.sh installs it): skipped")
        sys.exit(77)
    problems = []
    with open(os.path.join(HERE, "report", "ended.txt"), encoding="utf-8") as f:
        template = f.read()
    cabin = databases_for(command, work)[0]
    for name, misdeed, mark, what in ENDINGS:
        scenario = os.path.join(work, name + ".txt")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write(template.replace("@MISDEED@", str(misdeed)))
        path, result = page(command, misbehave, work, name, scenario, [cabin],
                            ["--call-timeout", "1"])
        line = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else ""
        if result.returncode != 1 or what not in line:
            problems.append(f"{name}: exit status {result.returncode}, last line {line!r}")
        text, data = embedded(path)
        if not text.rstrip().endswith("</html>") or data["ended"] is None or \
                data["ended"]["kind"] != mark or data["ended"]["line"] != 7 or \
                data["ended"]["ability"] != "Fault" or what not in data["ended"]["what"]:
            problems.append(f"{name}: the page is not closed or not marked: {data.get('ended')}")
        dom = dom_of(work, path)
        # The log's source file as the build named it: absolute, or relative to the build folder.
        rows = [(kind, re.sub(r"^\S*?(?=tests/fixtures/)", "", text)) for kind, text in timeline(dom)]
        wanted = [("rx", "Climate: CabinTemp=5 °C OutsideTemp=-203 °C Fan=7"),
                  ("call", "line 5: call SetValue 9  ->  SetValue = 9 (0x9)"),
                  ("rx", "Seats: Seat=1 BackrestAngle=40 °")]
        if misdeed == 12:
            source = "tests/fixtures/misbehave_plugin.cpp"
            wanted += [("app", f"{source}:{line_of(source, 'about to crash')} misbehave() "
                               "level 3: about to crash"),
                       ("test", f"{source}:{line_of(source, 'test line before the crash')} "
                                "misbehave() level 2: test line before the crash"),
                       ("var", "FaultKind = -12")]
        if rows[:-1] != wanted or rows[-1][0] != "crash" or \
                not rows[-1][1].startswith("line 7: call Fault"):
            problems.append(f"{name}: the timeline is {rows}")
        if f'id="result">{mark.upper()}<' not in dom or \
                not re.search(r'<li><a href="#step-4">line 7: call Fault', dom) or \
                not re.search(r'id="ended"[^>]*>The run ' + mark + ': [^<]*' + re.escape(what), dom):
            problems.append(f"{name}: the header does not say how the run ended")
        if name == "crash":
            colours = screenshot_colours(work, path, name)
            if colours < 20:
                problems.append(f"{name}: the screenshot has {colours} colours, it looks blank")
    return problems


def main():
    mode, vardek, work, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    modes = {"oracle": oracle, "browser": browser, "ended": ended}
    problems = modes[mode](command, vardek, os.path.abspath(work))
    for problem in problems or []:
        print("FAILED:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
