"""The pytest plug-in of the mp64 package: the `mp64` fixture, and a test that fails
when a host it opened saw a host problem the test did not say it expects.

pytest loads it by itself where the package is installed with its metadata (the
entry point "pytest11"); elsewhere name it: `pytest -p mp64.pytest_plugin`.

    def test_counter(mp64):
        host = mp64.host()                 # MP64_PLUGIN, or mp64.host("Plugin.mp64")
        host.send(0x321, bytes(8))          # a problem here fails the test

    def test_overflow_is_seen(mp64):
        mp64.expect_host_problem("does not fit")   # must come, and may
        ...

    @pytest.mark.mp64_host_problems        # any host problem may come
    def test_anything(mp64): ...
"""

import os

import pytest

from .host import Host, Mp64Error

MARKER = "mp64_host_problems"


def pytest_configure(config):
    config.addinivalue_line(
        "markers", MARKER + "(*texts): the test expects host problems: with texts, one "
        "containing each text must come (and only such); without, any may come")


class Mp64Fixture:
    """Opens hosts and buses for one test, closes them after it, and holds what
    host problems the test expects."""

    def __init__(self, marker=None):
        self._watched = []  # Host objects, in the order they were opened
        self._buses = []
        self._expected = []
        self._any = False
        if marker is not None:
            if marker.args:
                self._expected.extend(marker.args)
            else:
                self._any = True

    def host(self, plugin=None, **options):
        """mp64.Host(plugin, **options), the plug-in MP64_PLUGIN names unless given."""
        host = Host(_plugin(plugin), **options)
        self._watched.append(host)
        return host

    def bus(self, plugin=None, **options):
        """The python-can bus can.Bus(interface="mp64", channel=plugin, **options) opens,
        shut down after the test."""
        # python-can only when asked; the class itself, which needs no entry point
        from .can_bus import Mp64Bus  # pylint: disable=import-outside-toplevel
        bus = Mp64Bus(_plugin(plugin), **options)
        self._buses.append(bus)
        self._watched.append(bus.host)
        return bus

    def watch(self, host):
        """A Host (or python-can mp64 bus) opened elsewhere, judged and closed with the test's."""
        self._watched.append(getattr(host, "host", host))
        return host

    def expect_host_problem(self, text):
        """A host problem containing `text` must come during the test, and may."""
        self._expected.append(text)

    def host_problems(self):
        """The host problems of every host of the test, each line once."""
        lines = {}
        for host in self._watched:
            try:
                for line in host.host_problems():
                    lines[line] = None
            except Mp64Error:
                pass  # a host that ended shows its end in the test itself
        return list(lines)

    def unmet(self):
        """Why the test fails on host problems: the unexpected ones and the expected
        ones that never came; empty when all is as the test said."""
        lines = self.host_problems()
        why = []
        if not self._any:
            why += [f"host problem: {line}" for line in lines
                    if not any(text in line for text in self._expected)]
        why += [f"no host problem containing {text!r} came" for text in self._expected
                if not any(text in line for line in lines)]
        return why

    def close(self):
        for host in self._watched:
            host.close()
        for bus in self._buses:
            bus.shutdown()


def _plugin(plugin):
    if plugin is not None:
        return os.fspath(plugin)
    if "MP64_PLUGIN" not in os.environ:
        raise Mp64Error("no plug-in named: mp64.host(\"Plugin.mp64\"), or MP64_PLUGIN")
    return os.environ["MP64_PLUGIN"]


@pytest.fixture(name="mp64")
def mp64_fixture(request):
    """Hosts and buses for the test (mp64.host(), mp64.bus()); a host problem fails
    the test unless it says it expects it."""
    fixture = Mp64Fixture(request.node.get_closest_marker(MARKER))
    yield fixture
    fixture.close()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that passed fails when its hosts saw host problems it did not expect
    (judged before the fixture closes them)."""
    outcome = yield
    report = outcome.get_result()
    fixture = getattr(item, "funcargs", {}).get("mp64")
    if call.when != "call" or not report.passed or not isinstance(fixture, Mp64Fixture):
        return
    why = fixture.unmet()
    if why:
        report.outcome = "failed"
        report.longrepr = "\n".join(why)
