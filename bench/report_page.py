#!/usr/bin/python3
"""The size of `run --report` pages and the time headless Chromium takes to
render them: Vardek's demo scenario, and a replay of FRAMES frames (0xF8 and
0xFC with changing signals, decoded with vehicle.dbc) with one failed step.

Usage: report_page.py HOST_SIMULATOR VARDEK_PLUGIN [--frames N] [--work DIR]
(run from the repository's top folder; needs chromium and python3-canmatrix)
"""
import argparse
import os
import subprocess
import tempfile
import time

CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu"]


def write_log(path, frames):
    """0xF8 and 0xFC alternating every 100 us; their signals ramp and wrap."""
    with open(path, "w") as log:
        for i in range(frames):
            seconds, micros = divmod(i * 100, 1_000_000)
            value = (i // 2) % 256
            ident = "0F8" if i % 2 == 0 else "0FC"
            data = f"{value:02X}{(i // 200) % 64:02X}{(value * 3) % 256:02X}00" \
                   f"{(i // 1000) % 256:02X}000000"
            log.write(f"({1_700_000_000 + seconds}.{micros:06d}) can0 {ident}#{data}\n")


def timed(command, **kwargs):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, **kwargs)
    return time.monotonic() - start, result


def measure(name, page, work):
    size = os.path.getsize(page)
    seconds, dom = timed(CHROMIUM + ["--dump-dom", "file://" + os.path.abspath(page)], timeout=300)
    shot = os.path.join(work, name + ".png")
    shot_seconds, _ = timed(CHROMIUM + [f"--screenshot={shot}", "--window-size=1280,900",
                                        "file://" + os.path.abspath(page)], timeout=300)
    rows = dom.stdout.count(b'class="row ')
    print(f"{name}: page {size / 1e6:.2f} MB; chromium --dump-dom {seconds:.2f} s "
          f"({rows} timeline rows in the document), --screenshot {shot_seconds:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("plugin")
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="report-bench-")
    os.makedirs(work, exist_ok=True)
    database = os.path.join(work, "vehicle.json")
    subprocess.run(["tools/mp64-messages", "plugins/Vardek/vehicle.dbc", "--json",
                    "-o", database], check=True)

    demo = os.path.join(work, "demo.html")
    seconds, _ = timed([args.tool, "run", args.plugin, "--scenario", "scenarios/vardek-demo.txt",
                        "--report", demo, "--database", database])
    print(f"demo: run with --report {seconds:.2f} s")
    measure("demo", demo, work)

    log = os.path.join(work, "long.log")
    write_log(log, args.frames)
    long_page = os.path.join(work, "replay.html")
    seconds, result = timed([args.tool, "run", args.plugin, "--replay", log,
                             "--step", f"advance {args.frames // 20}",
                             "--step", "expect frame 0F8 FF FF FF FF FF FF FF FF",
                             "--report", long_page, "--database", database])
    print(f"replay of {args.frames} frames: run with --report {seconds:.2f} s "
          f"(exit status {result.returncode})")
    seconds, _ = timed([args.tool, "run", args.plugin, "--replay", log,
                        "--step", f"advance {args.frames // 20}",
                        "--step", "expect frame 0F8 FF FF FF FF FF FF FF FF"])
    print(f"replay of {args.frames} frames: run without --report {seconds:.2f} s")
    measure("replay", long_page, work)
    print("pages and screenshots in", work)


if __name__ == "__main__":
    main()
