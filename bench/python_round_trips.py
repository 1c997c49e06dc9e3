#!/usr/bin/python3
"""Round trips per second through the python-can interface "mp64": bus.send of a
frame from another node, then bus.recv of the plug-in's answer, against the echo
fixture (0x100 answered on 0x101). Beside it, in the same run, the same loop
over python-can's own `virtual` interface, where a second bus answers in Python.

  PYTHONPATH=python:build/native/python MP64_HOST_SIMULATOR=build/native/bin/host-simulator \
    bench/python_round_trips.py build/native/bin/echo.mp64
  PYTHONPATH=python:build/windows/python MP64_HOST_SIMULATOR=build/windows/bin/host-simulator.exe \\
    MP64_WINE_RUNNER=cmake/wine-run.sh bench/python_round_trips.py build/windows/bin/echo.mp64

Each figure is the best and the median of --rounds rounds of --seconds each,
alternating the two, first on a quiet processor, then with --load processes
spinning beside it (0: no loaded run). Then --idle seconds of a can.Notifier
reading the idle bus: the processor time it costs (this process and the host's),
which should be next to none. --spin and --json set the reader's polling and
the answers' form, to compare them.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import can

import mp64.answers


def per_second(round_trip, seconds):
    """Round trips per second, timed in batches of 100."""
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        for _ in range(100):
            answer = round_trip()
            if answer is None or answer.arbitration_id != 0x101:
                raise SystemExit(f"wrong answer: {answer}")
        count += 100
    return count / seconds


REQUEST = can.Message(arbitration_id=0x100, is_extended_id=False, data=[1, 2, 3, 4])


def mp64_round_trips(bus, seconds):
    def round_trip():
        bus.send(REQUEST)
        return bus.recv(0)

    return per_second(round_trip, seconds)


def virtual_round_trips(near, far, seconds):
    def round_trip():
        near.send(REQUEST)
        seen = far.recv(1.0)
        far.send(can.Message(arbitration_id=0x101, is_extended_id=False, data=seen.data))
        return near.recv(1.0)

    return per_second(round_trip, seconds)


def process_cpu(pid):
    """CPU seconds of one process so far (Linux /proc)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def processor():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def measure(plugin, options):
    """Round trips per second through mp64 and the virtual bus, interleaved."""
    mp64_rates, virtual_rates = [], []
    with can.Bus(interface="mp64", channel=plugin, realtime=False) as bus, \
            can.Bus(interface="virtual", channel="round-trips") as near, \
            can.Bus(interface="virtual", channel="round-trips") as far:
        mp64_round_trips(bus, 0.2)  # warm up (Wine's first calls)
        for _ in range(options.rounds):
            mp64_rates.append(mp64_round_trips(bus, options.seconds))
            virtual_rates.append(virtual_round_trips(near, far, options.seconds))
    return mp64_rates, virtual_rates


def report(title, mp64_rates, virtual_rates):
    print(title)
    for name, rates in (("  mp64", mp64_rates), ("  python-can virtual", virtual_rates)):
        print(f"{name}: best {max(rates):,.0f}, median {statistics.median(rates):,.0f} "
              f"round trips/s (best {1e6 / max(rates):.1f} us, median "
              f"{1e6 / statistics.median(rates):.1f} us)")
    print(f"  mp64 / virtual: best {max(mp64_rates) / max(virtual_rates):.2f}, median "
          f"{statistics.median(mp64_rates) / statistics.median(virtual_rates):.2f}")


def idle_cpu(bus, seconds):
    """CPU seconds of this process and of the host's while a Notifier reads the idle bus."""
    notifier = can.Notifier(bus, [can.BufferedReader()])
    try:
        time.sleep(0.2)
        before = time.process_time(), process_cpu(bus.host.pid)
        time.sleep(seconds)
        return time.process_time() - before[0], process_cpu(bus.host.pid) - before[1]
    finally:
        notifier.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("plugin", help="the echo fixture, echo.mp64 (Linux or Windows)")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=float, default=4.0)
    parser.add_argument("--load", type=int, default=1,
                        help="processes spinning beside the loaded run (0: none)")
    parser.add_argument("--spin", type=float, default=mp64.answers.SPIN_SECONDS,
                        help="mp64.answers.SPIN_SECONDS: seconds to poll before sleeping")
    parser.add_argument("--json", action="store_true", help="JSON answers only")
    options = parser.parse_args()
    mp64.answers.SPIN_SECONDS = options.spin
    mp64.answers.BINARY_ANSWERS = not options.json
    print(f"{options.plugin} on {processor()} ({os.cpu_count()} processors), spin "
          f"{options.spin * 1e6:g} us, {'JSON' if options.json else 'binary'} answers")
    report("without added load:", *measure(options.plugin, options))
    if options.load > 0:
        load = [subprocess.Popen([sys.executable, "-c", "while 1: pass"])
                for _ in range(options.load)]
        try:
            time.sleep(0.5)
            report(f"beside {options.load} spinning process(es):",
                   *measure(options.plugin, options))
        finally:
            for process in load:
                process.kill()
                process.wait()
    if options.idle > 0:
        with can.Bus(interface="mp64", channel=options.plugin) as bus:  # a Notifier's wall clock
            python, host = idle_cpu(bus, options.idle)
        print(f"idle, read by a Notifier: {python + host:.3f} CPU s in {options.idle:g} s "
              f"({100 * (python + host) / options.idle:.1f} % of a core: Python "
              f"{python:.3f} s, the host {host:.3f} s)")


if __name__ == "__main__":
    main()
