#!/usr/bin/python3
"""Round trips per second through the python-can interface "mp64": bus.send of a
frame from another node, then bus.recv of the plug-in's answer, against the echo
fixtures (0x100 answered on 0x101): echo.mp64, which only answers, and
echo_counting.mp64, which also sets a system variable per answer (its change
travels in the same answer). Beside them, in the same run, one hop over
python-can's own `virtual` interface: two buses on one channel, a send on one
and a receive on the other.

  PYTHONPATH=python:build/native/python MP64_HOST_SIMULATOR=build/native/bin/host-simulator \
    bench/python_round_trips.py build/native/bin/echo.mp64 build/native/bin/echo_counting.mp64
  PYTHONPATH=python:build/windows/python MP64_HOST_SIMULATOR=build/windows/bin/host-simulator.exe \\
    MP64_WINE_RUNNER=cmake/wine-run.sh bench/python_round_trips.py build/windows/bin/echo.mp64 \\
    build/windows/bin/echo_counting.mp64

Each figure is the best and the median of --rounds rounds of --seconds each,
the plug-ins and the hop taking turns, first without added load, then with
--load processes spinning beside it (0: no loaded run). The load average is
printed with each, as the machine may be busy with other work. Then --idle seconds of a can.Notifier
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


def per_second(round_trip, seconds, expected=0x101):
    """Round trips per second, timed in batches of 100."""
    count = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        for _ in range(100):
            answer = round_trip()
            if answer is None or answer.arbitration_id != expected:
                raise SystemExit(f"wrong answer: {answer}")
        count += 100
    return count / seconds


REQUEST = can.Message(arbitration_id=0x100, is_extended_id=False, data=[1, 2, 3, 4])


def mp64_round_trips(bus, seconds):
    def round_trip():
        bus.send(REQUEST)
        return bus.recv(0)

    return per_second(round_trip, seconds)


def one_hop(near, far, seconds):
    def hop():
        near.send(REQUEST)
        return far.recv(1.0)

    return per_second(hop, seconds, expected=0x100)


def check_counted(bus, sent):
    """The counting plug-in's last change of Echoes arrived, with the count of requests."""
    changes = bus.host.changes()
    if not changes or changes[-1].name != "Echoes" or changes[-1].value != sent:
        raise SystemExit(f"wrong changes: {changes[-3:]}, {sent} requests sent")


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


def measure(plugins, options):
    """Round trips per second through each plug-in and one virtual hop, taking turns:
    {name: [rates]}, the hop last."""
    rates = {os.path.basename(p): [] for p in plugins}
    hops = rates["one virtual hop"] = []
    buses = [can.Bus(interface="mp64", channel=p, realtime=False) for p in plugins]
    sent = [0] * len(buses)
    try:
        with can.Bus(interface="virtual", channel="round-trips") as near, \
                can.Bus(interface="virtual", channel="round-trips") as far:
            for i, bus in enumerate(buses):  # warm up (Wine's first calls)
                sent[i] += round(mp64_round_trips(bus, 0.2) * 0.2)
            one_hop(near, far, 0.2)
            for _ in range(options.rounds):
                for i, (name, bus) in enumerate(zip(rates, buses)):
                    rate = mp64_round_trips(bus, options.seconds)
                    rates[name].append(rate)
                    sent[i] += round(rate * options.seconds)
                hops.append(one_hop(near, far, options.seconds))
            for name, bus, count in zip(rates, buses, sent):
                if name.startswith("echo_counting"):
                    check_counted(bus, count)
    finally:
        for bus in buses:
            bus.shutdown()
    return rates


def report(title, rates):
    print(f"{title} (load average {os.getloadavg()[0]:.2f})")
    hops = rates["one virtual hop"]
    for name, values in rates.items():
        line = (f"  {name}: best {max(values):,.0f}, median {statistics.median(values):,.0f} "
                f"round trips/s (best {1e6 / max(values):.1f} us, median "
                f"{1e6 / statistics.median(values):.1f} us)")
        if values is not hops:
            line += (f"; / one hop: best {max(values) / max(hops):.2f}, median "
                     f"{statistics.median(values) / statistics.median(hops):.2f}")
        print(line)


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
    parser.add_argument("plugins", nargs="+", metavar="plugin",
                        help="the echo fixtures, echo.mp64 and echo_counting.mp64 (Linux or "
                        "Windows)")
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
    print(f"{' '.join(options.plugins)} on {processor()} ({os.cpu_count()} processors), spin "
          f"{options.spin * 1e6:g} us, {'JSON' if options.json else 'short'} answers")
    report("without added load", measure(options.plugins, options))
    if options.load > 0:
        load = [subprocess.Popen([sys.executable, "-c", "while 1: pass"])
                for _ in range(options.load)]
        try:
            time.sleep(0.5)
            report(f"beside {options.load} spinning process(es)",
                   measure(options.plugins, options))
        finally:
            for process in load:
                process.kill()
                process.wait()
    if options.idle > 0:
        # A Notifier's wall clock.
        with can.Bus(interface="mp64", channel=options.plugins[0]) as bus:
            python, host = idle_cpu(bus, options.idle)
        print(f"idle, read by a Notifier: {python + host:.3f} CPU s in {options.idle:g} s "
              f"({100 * (python + host) / options.idle:.1f} % of a core: Python "
              f"{python:.3f} s, the host {host:.3f} s)")


if __name__ == "__main__":
    main()
