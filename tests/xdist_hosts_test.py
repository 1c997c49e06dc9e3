"""pytest-xdist's workers (CTest runs this file with -n 2) over tests that use
mp64.Host and the python-can bus: each test's host is a process of its own
worker, and answers that worker's frames only."""

import os

import can
import pytest

import mp64

ECHO = os.path.join(os.environ["MP64_TEST_PLUGINS"], "echo.mp64")


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


@pytest.fixture(scope="module")
def worker():
    name = os.environ.get("PYTEST_XDIST_WORKER")
    assert name, "run with pytest -n N: this file is about pytest-xdist's workers"
    return name


@pytest.mark.parametrize("n", range(6))
def test_a_host_of_its_own_answers_this_worker(worker, n):
    payload = bytes([n, int(worker[2:]), 0xA5])
    with mp64.Host(ECHO) as host:
        assert parent_of(host.pid) == os.getpid()
        host.receive(0x100, payload)
        assert [(f.id, f.data, f.direction) for f in host.frames()] == [
            (0x100, payload, "rx"), (0x101, payload, "tx")]


@pytest.mark.parametrize("n", range(6))
def test_a_bus_of_its_own_answers_this_worker(worker, n):
    payload = [n, int(worker[2:]), 0x5A]
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        assert parent_of(bus.host.pid) == os.getpid()
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=payload))
        answer = bus.recv(10)
        assert (answer.arbitration_id, list(answer.data)) == (0x101, payload)
