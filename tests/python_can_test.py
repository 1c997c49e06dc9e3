"""The python-can interface "mp64" as python-can's own machinery uses it: a
Notifier with readers, can.logger and can.player, its errors, configuration,
writers read back, periodic tasks. Run by CTest natively and, in the Windows
build, with the Windows plug-ins under Wine (MP64_HOST_SIMULATOR, MP64_WINE_RUNNER)."""

import gc
import os
import re
import subprocess
import sys
import threading
import time

import can
import pytest

import mp64
import mp64.can_bus

PLUGINS = os.environ["MP64_TEST_PLUGINS"]
PROBE = os.path.join(PLUGINS, "probe.mp64")
ECHO = os.path.join(PLUGINS, "echo.mp64")


def tree_cpu(pid):
    """CPU seconds used so far by a process and everything it started (Linux /proc)."""
    parents, cpu = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(entry)] = int(fields[1])
            cpu[int(entry)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    total, todo = 0.0, [pid]
    while todo:
        current = todo.pop()
        total += cpu.get(current, 0.0)
        todo += [child for child, parent in parents.items() if parent == current]
    return total


IDLE = 3.0  # seconds of waiting; a spinning wait costs about as much CPU, an idle one a few %


@pytest.mark.parametrize("realtime", [None, False])
def test_a_notifier_waits_without_cpu_and_keeps_to_the_wall_clock(realtime):
    with can.Bus(interface="mp64", channel=ECHO, realtime=realtime) as bus:
        reader = can.BufferedReader()
        notifier = can.Notifier(bus, [reader])
        started = time.monotonic()
        time.sleep(0.5)
        cpu = time.process_time() + tree_cpu(bus.host.pid)
        time.sleep(IDLE)
        cpu = time.process_time() + tree_cpu(bus.host.pid) - cpu
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[5]))
        answer = reader.get_message(30)
        elapsed = time.monotonic() - started
        notifier.stop()
    assert cpu < IDLE / 4
    assert (answer.arbitration_id, bytes(answer.data)) == (0x101, b"\x05")
    if realtime is None:  # unset: virtual time kept pace with the wall clock
        assert elapsed - 1.0 < answer.timestamp <= elapsed + 0.1
    else:  # virtual: a Notifier only listens
        assert answer.timestamp == bus.host.time == 0


def test_can_logger_waits_without_cpu_and_player_plays_in(tmp_path):
    log = tmp_path / "in.log"
    log.write_text("".join(f"(0.{i:03d}000) can0 100#{i:02X}\n" for i in range(5)))
    player = subprocess.run([sys.executable, "-m", "can.player", "-i", "mp64", "-c", ECHO,
                             str(log)], capture_output=True, text=True, timeout=120)
    assert player.returncode == 0, player.stderr
    out = tmp_path / "out.asc"
    logger = subprocess.Popen([sys.executable, "-m", "can.logger", "-i", "mp64", "-c", ECHO,
                               "-f", str(out)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = logger.stdout.readline()  # "Connected to Mp64Bus: ..." once the host is up
        assert b"Connected" in line, logger.stderr.read()
        time.sleep(0.5)
        cpu = tree_cpu(logger.pid)
        time.sleep(IDLE)
        cpu = tree_cpu(logger.pid) - cpu
        logger.send_signal(2)
        _, err = logger.communicate(timeout=60)
    finally:
        if logger.poll() is None:
            logger.kill()
            logger.wait()
    assert cpu < IDLE / 4
    assert logger.returncode == 0, err
    assert list(can.LogReader(str(out))) == []


OPEN_ERRORS = [  # what the channel names, what the error says
    ("missing.mp64", "No such file or directory"),
    (".", "Is a directory"),
    ("text.mp64", "is not a plug-in: a text file, neither a Windows DLL (MZ) nor a Linux "
                  "shared library (ELF)"),
]


@pytest.mark.parametrize("name, error", OPEN_ERRORS)
def test_a_bus_that_cannot_open_raises_can_initialization_error(tmp_path, name, error):
    (tmp_path / "text.mp64").write_text("hello\n")
    with pytest.raises(can.CanInitializationError, match=re.escape(error)):
        can.Bus(interface="mp64", channel=str(tmp_path / name))


def test_refusals_and_crashes_are_can_operation_errors():
    with can.Bus(interface="mp64", channel=PROBE) as bus:
        with pytest.raises(can.CanOperationError, match="at most 8 bytes, not 12"):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=bytes(12)))
        with pytest.raises(mp64.Mp64Error) as refused:
            bus.host.press("Ctrl+Q")
        assert isinstance(refused.value, can.CanOperationError)
        with pytest.raises(can.CanOperationError) as crash:
            bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[1]))
        assert isinstance(crash.value, mp64.PluginCrash)
    for use in (lambda: bus.recv(0), lambda: bus.send(can.Message(arbitration_id=1))):
        with pytest.raises(can.CanOperationError, match="shut down"):
            use()


def test_options_from_a_configuration_file_are_read_as_text(tmp_path, monkeypatch):
    (tmp_path / "can.conf").write_text(
        f"[sim]\ninterface = mp64\nchannel = {ECHO}\nrealtime = False\nhorizon = 0.5\n"
        "timeout = 20\nqueue = 2\nkeep_frames = 0\n")
    monkeypatch.setenv("HOME", str(tmp_path))
    with can.Bus(context="sim") as bus:
        assert (bus.host.realtime, bus.host.timeout, bus._queue.maxlen) == (False, 20.0, 2)
        assert bus.recv(None) is None  # after half a virtual second, not ten minutes
        assert bus.host.time == pytest.approx(0.5)
        for i in range(3):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[i]))
        assert (bus.dropped, bytes(bus.recv(0).data)) == (1, b"\x01")
        assert bus.host.frames() == []
    with pytest.raises(ValueError, match="realtime: expected True or False, got 'maybe'"):
        can.Bus(interface="mp64", channel=ECHO, realtime="maybe")


def test_a_dropped_bus_ends_its_host_and_a_running_notifier_ends_quietly():
    gc.disable()
    try:
        pids = []
        for _ in range(5):
            bus = can.Bus(interface="mp64", channel=ECHO)
            bus.send_periodic(can.Message(arbitration_id=0x100, is_extended_id=False), 0.1)
            pids.append(bus.host.pid)
            del bus
        assert [pid for pid in pids if os.path.exists(f"/proc/{pid}")] == []
    finally:
        gc.enable()
    errors = []
    saved, threading.excepthook = threading.excepthook, errors.append
    try:
        bus = can.Bus(interface="mp64", channel=ECHO)
        notifier = can.Notifier(bus, [can.BufferedReader()], timeout=0.1)
        time.sleep(0.3)
        bus.shutdown()
        time.sleep(0.3)
        notifier.stop()
    finally:
        threading.excepthook = saved
    assert (errors, notifier.exception) == ([], None)


WRITTEN = [  # a log file, the channel its reader gives back for a received message
    ("out.asc", 0), ("out.blf", 0), ("out.log", "can0"), ("out.csv", None), ("out.db", None),
    ("out.trc", None),
]


@pytest.mark.parametrize("name, channel", WRITTEN)
def test_every_writer_keeps_the_messages_and_their_channel(tmp_path, name, channel):
    folder = tmp_path / "a folder with blanks"
    folder.mkdir()
    plugin = folder / "echo.mp64"
    plugin.write_bytes(open(ECHO, "rb").read())
    log = tmp_path / name
    with can.Bus(interface="mp64", channel=str(plugin)) as bus:
        writer = can.Logger(str(log))
        notifier = can.Notifier(bus, [writer])
        for i in range(3):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[i]))
        deadline = time.monotonic() + 30
        while bus._queue and time.monotonic() < deadline:  # the notifier takes them
            time.sleep(0.01)
        notifier.stop()
    replayed = list(can.LogReader(str(log)))
    assert [(m.arbitration_id, bytes(m.data)) for m in replayed] == [
        (0x101, b"\x00"), (0x101, b"\x01"), (0x101, b"\x02")]
    if channel is not None:
        assert {m.channel for m in replayed} == {channel}


class SlowListener(can.Listener):
    """Takes its time over each message, as a listener that checks or logs might."""

    def __init__(self):
        self.heard = []

    def on_message_received(self, msg):
        time.sleep(0.05)
        self.heard.append(bytes(msg.data))


@pytest.mark.parametrize("realtime", [False, True])
def test_wait_for_listeners_returns_once_they_have_had_every_message(realtime):
    with can.Bus(interface="mp64", channel=ECHO, realtime=realtime) as bus:
        with pytest.raises(can.CanOperationError, match="no can.Notifier reads this bus"):
            bus.wait_for_listeners()
        listener = SlowListener()
        notifier = can.Notifier(bus, [listener])
        try:
            for round_ in range(3):
                for i in range(4):
                    bus.send(can.Message(arbitration_id=0x100, is_extended_id=False,
                                         data=[round_, i]))
                bus.wait_for_listeners()
                assert listener.heard == [bytes([r, i]) for r in range(round_ + 1)
                                          for i in range(4)]
            bus.wait_for_listeners()  # nothing new: at once
        finally:
            notifier.stop()
        with pytest.raises(can.CanOperationError, match="has stopped"):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[9]))
            bus.wait_for_listeners()


def test_send_periodic_runs_in_virtual_time():
    with can.Bus(interface="mp64", channel=ECHO, realtime=False) as bus:
        task = bus.send_periodic(can.Message(arbitration_id=0x100, is_extended_id=False,
                                             data=[1]), 0.1, duration=0.45)
        answers = [bus.recv(0.15), bus.recv(0.15)]  # at 0 and 0.1 s
        task.modify_data(can.Message(arbitration_id=0x100, is_extended_id=False, data=[2]))
        while bus.host.time < 1.0:
            answers.append(bus.recv(1.0 - bus.host.time))
        seen = [(round(m.timestamp, 6), m.data[0]) for m in answers if m is not None]
        assert seen == [(0.0, 1), (0.1, 1), (0.2, 2), (0.3, 2), (0.4, 2)]  # duration ends it
        task = bus.send_periodic(can.Message(arbitration_id=0x100, is_extended_id=False,
                                             data=[3]), 0.05)
        bus.host.advance(0.12)
        task.stop()
        bus.host.advance(1.0)
        assert [(round(f.time, 6), f.data) for f in bus.host.frames() if f.direction == "tx"][
            -3:] == [(1.0, b"\x03"), (1.05, b"\x03"), (1.1, b"\x03")]


def test_the_frames_of_replays_are_kept_on_the_bus(tmp_path):
    log = tmp_path / "two.log"
    log.write_text("(0.010000) can0 100#01\n(0.020000) can0 200#02\n")
    with can.Bus(interface="mp64", channel=ECHO, realtime=False) as bus:
        bus.host.replay(log)
        assert bytes(bus.recv(1.0).data) == b"\x01"
        bus.host.advance(0.1)
        assert [(f.id, f.direction) for f in bus.host.frames()] == [
            (0x100, "rx"), (0x101, "tx"), (0x200, "rx")]


@pytest.mark.parametrize("positional", [True, False])
def test_a_received_message_is_the_one_python_can_would_make(monkeypatch, positional):
    # Messages are made positionally where can.Message's parameters allow it: either
    # way each field must be the one its keyword says.
    monkeypatch.setattr(mp64.can_bus, "_POSITIONAL", positional and mp64.can_bus._POSITIONAL)
    with can.Bus(interface="mp64", channel=ECHO, realtime=False, message_channel=2) as bus:
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[7, 8, 9]))
        got = bus.recv(0)
    expected = can.Message(timestamp=got.timestamp, arbitration_id=0x101, is_extended_id=False,
                           dlc=3, data=[7, 8, 9], channel=2, is_rx=True)
    assert got.equals(expected, timestamp_delta=None), (got, expected)
    assert (got.is_remote_frame, got.is_error_frame, got.is_fd) == (False, False, False)
