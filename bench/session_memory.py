#!/usr/bin/python3
"""Resident memory of long sessions: FRAMES frames (default ten million) through
`host-simulator serve` (receive requests, send requests, one replay), through
`host-simulator run --replay`, and through the python-can interface "mp64" (a
replay the bus receives, drained with recv). Each route prints the process's
VmRSS and VmHWM (peak) at every million frames, in MB; a session whose memory is
bounded stays flat from the first million on.

  PYTHONPATH=python MP64_HOST_SIMULATOR=build/native/bin/host-simulator \\
    bench/session_memory.py build/native/bin/host-simulator build/native/bin/echo.mp64 \\
    [--frames 10000000] [--routes receive,send,replay,run,bus]

The echo fixture answers every frame on 0x100, so each frame in makes a second one
out. The replay log (FRAMES lines, 100 us apart) is written to a temporary folder.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading

MILLION = 1000000


def memory(pid):
    """(VmRSS, VmHWM) of a process, in MB."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(("VmRSS:", "VmHWM:")):
                figures[line.split(":")[0]] = int(line.split()[1]) / 1024
    return figures["VmRSS"], figures["VmHWM"]


def report(route, samples):
    print(f"{route}:")
    for frames, (rss, hwm) in samples:
        print(f"  {frames / MILLION:5.1f} M frames   VmRSS {rss:7.1f} MB   VmHWM {hwm:7.1f} MB")
    sys.stdout.flush()


def write_log(path, frames):
    with open(path, "w") as log:
        block = []
        for i in range(frames):
            block.append(f"({i // 10000}.{i % 10000 * 100:06d}) can0 100#{i & 0xFFFFFFFF:08X}\n")
            if len(block) == 100000:
                log.write("".join(block))
                block = []
        log.write("".join(block))


def serve_route(simulator, plugin, frames, op):
    """`frames` requests of one op, written ahead in blocks while a thread reads the answers."""
    process = subprocess.Popen([simulator, "serve", plugin], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, bufsize=0)
    request = b'{"op":"%s","frame":{"id":256,"data":"0102030405060708"}}\n' % op.encode()
    block = request * 10000
    samples = []

    def read():
        count, next_sample = -1, MILLION  # the load's answer comes first
        while count < frames:
            chunk = process.stdout.read(1 << 16)
            if not chunk:
                break
            count += chunk.count(b"\n")
            if count >= next_sample:
                samples.append((next_sample, memory(process.pid)))
                next_sample += MILLION

    reader = threading.Thread(target=read)
    reader.start()
    for _ in range(frames // 10000):
        process.stdin.write(block)
    reader.join()  # before the quit, so the process is still there for the last sample
    process.stdin.write(b'{"op":"quit"}\n')
    process.stdin.close()
    process.wait()
    report(f"serve {op}", samples)


def serve_replay_route(simulator, plugin, log, frames):
    """One replay, let run in one advance, which pauses at every page; polls go on."""
    process = subprocess.Popen([simulator, "serve", plugin], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, bufsize=0)
    process.stdout.readline()
    span = (frames // 10000 + 1) * 1000000
    process.stdin.write(b'{"op":"replay","path":%s}\n{"op":"advance","us":%d}\n'
                        % (repr(log).replace("'", '"').encode(), span))
    process.stdout.readline()
    samples = []
    received, next_sample = 0, MILLION
    for line in iter(process.stdout.readline, b""):
        received += line.count(b'"dir":"rx"')
        while received >= next_sample:
            samples.append((next_sample, memory(process.pid)))
            next_sample += MILLION
        if b'"more":true' not in line[-40:]:
            break
        process.stdin.write(b'{"op":"poll"}\n')
    process.stdin.write(b'{"op":"quit"}\n')
    process.stdin.close()
    process.wait()
    report("serve replay", samples)


def run_route(simulator, plugin, log, folder):
    """run --replay with its trace into a pipe read here, counting the frames as they go."""
    fifo = os.path.join(folder, "trace.fifo")
    os.mkfifo(fifo)
    process = subprocess.Popen([simulator, "run", plugin, "--replay", log, "--trace", fifo],
                               stdout=subprocess.DEVNULL)
    samples = []
    count, next_sample = 0, MILLION
    with open(fifo, "rb") as trace:
        while True:
            chunk = trace.read(1 << 16)
            if not chunk:
                break
            count += chunk.count(b" R\n")  # the replayed frames
            while count >= next_sample:
                try:
                    samples.append((next_sample, memory(process.pid)))
                except KeyError:  # it ended while the pipe still held the last frames
                    break
                next_sample += MILLION
    process.wait()
    report("run --replay", samples)
    if next_sample <= count:
        print(f"  (it ended before the sample at {next_sample / MILLION:.1f} M frames)")


def bus_route(plugin, log, frames):
    """The python-can bus receives the echo of every replayed frame; recv drains it.
    bus.host.frames() is never read: its bound is what holds its memory."""
    import can  # pylint: disable=import-outside-toplevel

    with can.Bus(interface="mp64", channel=plugin) as bus:
        bus.host.replay(log)
        samples = []
        received, next_sample = 0, MILLION
        step = 0.01  # virtual seconds per advance: 100 frames
        while received < frames:
            bus.host.advance(step)
            while bus.recv(0) is not None:
                received += 1
            if received >= next_sample:
                samples.append((next_sample, (memory(os.getpid()), memory(bus.host.pid))))
                next_sample += MILLION
        print("python-can bus (Python process; its serve process):")
        for n, ((rss, hwm), (serve_rss, serve_hwm)) in samples:
            print(f"  {n / MILLION:5.1f} M frames   VmRSS {rss:7.1f} MB   VmHWM {hwm:7.1f} MB"
                  f"   serve VmRSS {serve_rss:6.1f} MB   VmHWM {serve_hwm:6.1f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("simulator")
    parser.add_argument("plugin")
    parser.add_argument("--frames", type=int, default=10 * MILLION)
    parser.add_argument("--routes", default="receive,send,replay,run,bus")
    args = parser.parse_args()
    routes = args.routes.split(",")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "replay.log")
        if {"replay", "run", "bus"} & set(routes):
            write_log(log, args.frames)
        for route in routes:
            if route in ("receive", "send"):
                serve_route(args.simulator, args.plugin, args.frames, route)
            elif route == "replay":
                serve_replay_route(args.simulator, args.plugin, log, args.frames)
            elif route == "run":
                run_route(args.simulator, args.plugin, log, folder)
            elif route == "bus":
                bus_route(args.plugin, log, args.frames)


if __name__ == "__main__":
    main()
