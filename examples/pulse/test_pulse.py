"""Pulse in the simulated host, from Python: pytest, python-can (the interface "mp64")
and canmatrix reading pulse.dbc to decode what the plug-in sends.
CTest runs it with MP64_PLUGIN naming the built Pulse.mp64 (mp64_add_pytest)."""

import os
from decimal import Decimal

import can
import canmatrix.formats
import pytest

import mp64

PLUGIN = os.environ["MP64_PLUGIN"]
DATABASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pulse.dbc")


@pytest.fixture(name="bus")
def fixture_bus(mp64):
    """The bus, through the package's pytest plug-in: a host problem fails the test."""
    return mp64.bus(PLUGIN)


@pytest.fixture(name="pulse_status", scope="module")
def fixture_pulse_status():
    # Read as UTF-8, as the file is written: by default canmatrix reads a DBC as Windows-1252.
    database = canmatrix.formats.loadp_flat(DATABASE, dbcImportEncoding="utf8")
    return database.frame_by_name("PulseStatus")


def test_counts_the_frames_on_0x123(bus):
    for can_id in (0x123, 0x123, 0x124):  # other nodes' frames; 0x124 is not counted
        bus.send(can.Message(arbitration_id=can_id, is_extended_id=False, data=[1, 2]))
    assert bus.host.variables["Count"] == 2


def test_pulse_status_leaves_with_the_count(bus, pulse_status):
    for _ in range(3):
        bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[0]))
    bus.host.send(0x321, bytes(8))  # the host sends PulseStatus; the plug-in fills it first
    message = bus.recv(timeout=0.1)
    assert (message.arbitration_id, message.is_extended_id) == (0x321, False)
    signals = pulse_status.decode(bytes(message.data))
    assert signals["Counter"].raw_value == 3
    assert float(signals["Level"].phys_value) == 30.0
    assert bus.recv(timeout=0.1) is None


@pytest.mark.parametrize("a, b, total", [(2, 3, 5), (-7, 2, -5), (2**31 - 1, 1, -2**31)])
def test_add(a, b, total):
    with mp64.Host(PLUGIN) as host:
        assert host.call("Add", a, b) == total


def test_a_listener_hears_pulse_status_with_the_plugins_values(mp64, pulse_status):
    """A can.Notifier's listeners get the frames a call brought in the Notifier's thread:
    bus.wait_for_listeners() waits until they have had them all."""
    bus = mp64.bus(PLUGIN, realtime=False)  # virtual time: the Notifier only listens
    heard = can.BufferedReader()
    notifier = can.Notifier(bus, [heard])
    try:
        bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[0]))
        # The host's PulseStatus from physical values: encode takes raw ones, and phys2raw
        # a Decimal (the database's factors are Decimals; a float fails on them).
        level = pulse_status.signal_by_name("Level")
        raw = {"Counter": 200, "Level": level.phys2raw(Decimal("-20.5"))}
        bus.host.send(0x321, bytes(pulse_status.encode(raw)))
        bus.wait_for_listeners()
        message = heard.get_message(0)
    finally:
        notifier.stop()
    assert message is not None and message.arbitration_id == 0x321
    signals = pulse_status.decode(bytes(message.data))
    assert signals["Counter"].raw_value == 1  # the callback wrote the count over the host's
    assert signals["Level"].phys_value == Decimal("10.0")
    assert level.unit == "%"
