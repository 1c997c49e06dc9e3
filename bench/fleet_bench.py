#!/usr/bin/python3
"""mp64-fleet's figures: RECORDINGS candump logs of FRAMES frames each (default
200 of 50,000; every other frame on 0x100, which the echo fixture answers),
through the echo plug-in:
  - each recording's replay alone (`host-simulator run --replay`, one after another);
  - the fleet on a local cluster of 1 and of 2 workers: wall times, their ratio,
    the overhead per recording beyond its replay (the cluster's start and end,
    measured with a fleet of one recording, left out);
  - the client's peak memory with a quarter of the fleet and with all of it;
  - the same fleet through a scheduler and two workers started as programs of
    their own (dask-scheduler, dask-worker): its results beside the local ones.

  bench/fleet_bench.py build/native/bin/host-simulator build/native/tests/echo.mp64 \\
    [--recordings 200] [--frames 50000]
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

FLEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "mp64-fleet")


def write_recording(path, frames, seed):
    lines = []
    for i in range(frames):
        t = (i + 1) * 100
        ident = "100" if i % 2 == 0 else "200"
        lines.append(f"({t // 1000000}.{t % 1000000:06d}) can0 {ident}#{(i * 7919 + seed) & 0xFFFFFFFF:08X}"
                     f"{seed & 0xFF:02X}\n")
    with open(path, "w") as f:
        f.write("".join(lines))


def peak_memory(pid, result):
    """The process's VmHWM, last seen, in MB (polled until it ends)."""
    while True:
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        result[0] = int(line.split()[1]) / 1024
        except OSError:
            return
        time.sleep(0.05)


def fleet(args):
    """Wall seconds, peak client memory (MB), the JUnit cases, the status."""
    with tempfile.TemporaryDirectory() as folder:
        xml = os.path.join(folder, "f.xml")
        started = time.monotonic()
        process = subprocess.Popen([sys.executable, FLEET, *args, "--junit", xml],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        peak = [0.0]
        watcher = threading.Thread(target=peak_memory, args=(process.pid, peak))
        watcher.start()
        out, err = process.communicate()
        wall = time.monotonic() - started
        watcher.join()
        if process.returncode not in (0, 1):
            sys.exit(f"mp64-fleet failed ({process.returncode}):\n{out}{err}")
        cases = sorted((c.get("name"), [e.tag for e in c])
                       for c in ET.parse(xml).getroot().iter("testcase"))
        return wall, peak[0], cases, out.strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("simulator")
    parser.add_argument("plugin")
    parser.add_argument("--recordings", type=int, default=200)
    parser.add_argument("--frames", type=int, default=50000)
    options = parser.parse_args()
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "?")
    print(f"processor: {cpu}, {os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}")
    n = options.recordings
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "fleet")
        os.mkdir(folder)
        for i in range(n):
            write_recording(os.path.join(folder, f"drive-{i:04d}"), options.frames, i)
        quarter = os.path.join(root, "quarter")
        os.mkdir(quarter)
        for i in range(n // 4):
            os.link(os.path.join(folder, f"drive-{i:04d}"), os.path.join(quarter, f"drive-{i:04d}"))
        single = os.path.join(folder, "drive-0000")

        started = time.monotonic()
        for i in range(n):
            subprocess.run([options.simulator, "run", options.plugin, "--replay",
                            os.path.join(folder, f"drive-{i:04d}")],
                           stdout=subprocess.DEVNULL, check=True)
        replay = time.monotonic() - started
        print(f"{n} replays of {options.frames} frames alone, one after another: {replay:.2f} s "
              f"({1000 * replay / n:.1f} ms each)")

        common = [options.plugin, "--host-simulator", options.simulator]
        # The cluster's start and end, for each count of workers: two start slower than one.
        fixed, fixed2 = (fleet(common + [single, "--workers", w])[0] - replay / n
                         for w in ("1", "2"))
        print(f"fleet of one recording, its replay left out (cluster start and end): "
              f"{fixed:.2f} s with 1 worker, {fixed2:.2f} s with 2")
        one, memory_all, local, said = fleet(common + [folder, "--workers", "1"])
        print(f"fleet, 1 worker:  {one:.2f} s  ({said})")
        two, _, local2, _ = fleet(common + [folder, "--workers", "2"])
        print(f"fleet, 2 workers: {two:.2f} s  ratio {two / one:.2f} "
              f"(without the cluster's start and end {(two - fixed2) / (one - fixed):.2f})")
        overhead = (one - fixed - replay) / n
        print(f"overhead per recording beyond its replay (1 worker): {1000 * overhead:.1f} ms")
        _, memory_quarter, _, _ = fleet(common + [quarter, "--workers", "1"])
        print(f"client's peak memory: {memory_quarter:.1f} MB with {n // 4} recordings, "
              f"{memory_all:.1f} MB with {n}")

        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        address = f"tcp://127.0.0.1:{port}"
        programs = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port",
                                      str(port), "--no-dashboard"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, cwd=root)]
        for _ in range(2):
            programs.append(subprocess.Popen(
                ["dask-worker", address, "--nworkers", "1", "--nthreads", "1",
                 "--no-dashboard", "--local-directory", root], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, cwd=root))
        try:
            from distributed import Client  # pylint: disable=import-outside-toplevel
            with Client(address, timeout="30s") as client:
                client.wait_for_workers(2, timeout=120)
            remote, _, cases, said = fleet(common + [folder, "--scheduler", address])
        finally:
            for program in reversed(programs):
                program.send_signal(signal.SIGINT)
                program.wait()
        print(f"fleet, scheduler and 2 worker programs: {remote:.2f} s ({said}); "
              f"results {'the same as' if cases == local == local2 else 'DIFFERENT from'} "
              f"the local cluster's")


if __name__ == "__main__":
    main()
