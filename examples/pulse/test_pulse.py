"""Pulse in the simulated host, from Python: pytest, python-can (the interface "mp64")
and canmatrix reading pulse.dbc to decode what the plug-in sends.
CTest runs it with MP64_PLUGIN naming the built Pulse.mp64 (mp64_add_pytest)."""

import os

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
    return canmatrix.formats.loadp_flat(DATABASE).frame_by_name("PulseStatus")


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
