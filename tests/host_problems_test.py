"""Host problems through serve, mp64.Host, the python-can interface and the pytest
plug-in, with the counter fixtures: counter_wraps wraps after 15, counter_overflows
asks the signal setter for 16 on its 17th frame. Every route tells the same line;
the pytest plug-in fails a test on it unless the test expects it. Run by CTest
natively and, in the Windows build, with the Windows plug-ins under Wine."""

import json
import os
import subprocess
import sys
import textwrap

import can
import pytest

import mp64

PLUGINS = os.environ["MP64_TEST_PLUGINS"]
WRAPS = os.path.join(PLUGINS, "counter_wraps.mp64")
OVERFLOWS = os.path.join(PLUGINS, "counter_overflows.mp64")


def misfit(value):
    return (f"set_can_signal_value: {value} does not fit the 4-bit unsigned field at bit 8 "
            "(0..15)")


@pytest.mark.parametrize("short_frames", [True, False])
def test_each_answer_after_a_host_problem_carries_it(short_frames):
    with mp64.Host(OVERFLOWS) as host:
        assert host.short_frames  # the binary form is on; a problem's answer is JSON
        told = []
        for _ in range(19):
            if short_frames:
                answer = host.frame_request("s", 0x321, False, bytes(8), 8, False)
            else:
                answer = host.request({"op": "send", "frame": {"id": 0x321, "data": "00" * 8}})
            told.append(answer.get("host_problems"))
        assert told == [None] * 16 + [[misfit(16)], [misfit(17)], [misfit(18)]]
        info = host.info()
        assert info["host_problems"] == [misfit(16), misfit(17), misfit(18)]
        assert info["host_problem_counts"] == [1, 1, 1]
        assert host.host_problems() == info["host_problems"]
        # The host's own line in the application log, as run prints it.
        assert [(line.log, line.level, line.text) for line in host.logs()] == [
            ("app", 2, misfit(16)), ("app", 2, misfit(17)), ("app", 2, misfit(18))]
        # The answer after info tells nothing new.
        assert "host_problems" not in host.request({"op": "poll"})
    assert host.host_problems() == [misfit(16), misfit(17), misfit(18)]  # after the end too


def test_a_right_counter_has_none():
    with mp64.Host(WRAPS) as host:
        for _ in range(40):
            host.send(0x321, bytes(8))
        assert host.host_problems() == []
        assert host.info()["host_problems"] == []


def test_the_python_can_bus_tells_the_same_line():
    with can.Bus(interface="mp64", channel=OVERFLOWS) as bus:
        for _ in range(17):
            bus.host.send(0x321, bytes(8))
        assert bus.host_problems() == [misfit(16)]
    assert bus.host_problems() == [misfit(16)]


def test_run_tells_the_same_line():
    command = mp64.host_command(OVERFLOWS)
    # host_command runs serve; run takes the same program (and Wine, for a Windows plug-in).
    serve = command.index("serve")
    run = command[:serve] + ["run", OVERFLOWS] + \
        ["--step", "send 321 00 00 00 00 00 00 00 00"] * 17
    out = subprocess.run(run, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False,
                         timeout=300).stdout.decode()
    assert f"\nhost problem: {misfit(16)}\n" in out.replace("\r\n", "\n")


# What the plug-in's tests look like: each is run by a pytest of its own, below.
PLUGIN_TESTS = textwrap.dedent("""
    import pytest

    def test_frames(mp64):
        host = mp64.host()
        for _ in range(17):
            host.send(0x321, bytes(8))

    def test_frames_expecting_it(mp64):
        mp64.expect_host_problem("does not fit")
        host = mp64.host()
        for _ in range(17):
            host.send(0x321, bytes(8))

    @pytest.mark.mp64_host_problems("does not fit")
    def test_frames_marked(mp64):
        host = mp64.host()
        for _ in range(17):
            host.send(0x321, bytes(8))

    @pytest.mark.mp64_host_problems
    def test_frames_marked_any(mp64):
        host = mp64.host()
        for _ in range(17):
            host.send(0x321, bytes(8))

    def test_frames_on_a_bus(mp64):
        bus = mp64.bus()
        for _ in range(17):
            bus.host.send(0x321, bytes(8))

    def test_frames_in_a_closed_host(mp64):
        with mp64.host() as host:
            for _ in range(17):
                host.send(0x321, bytes(8))
""")


def run_pytest(tmp_path, plugin, *, metadata):
    """The outcome of each test of PLUGIN_TESTS against `plugin`: the pytest plug-in
    found through the package's entry point, or named with -p where there is none."""
    (tmp_path / "test_plugin.py").write_text(PLUGIN_TESTS)
    env = dict(os.environ, MP64_PLUGIN=plugin)
    options = []
    if not metadata:  # the package alone, without its dist-info beside it
        env["PYTHONPATH"] = PACKAGE
        options = ["-p", "mp64.pytest_plugin"]
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rA", *options,
         str(tmp_path / "test_plugin.py")],
        cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False,
        timeout=600)
    out = result.stdout.decode()
    outcomes = {}
    for line in out.splitlines():
        for word in ("PASSED", "FAILED", "ERROR"):
            if line.startswith(word + " ") and "::" in line:
                outcomes[line.split("::")[1].split()[0]] = word
    return outcomes, out


# The folder of the package: in this tree its sources, without metadata beside them.
PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(mp64.__file__)))


@pytest.mark.parametrize("metadata", [True, False])
def test_the_pytest_plugin_fails_a_test_on_a_host_problem(tmp_path, metadata):
    if not metadata and any(name.startswith("mp64-") for name in os.listdir(PACKAGE)):
        pytest.skip("the package has its metadata beside it")
    wrong, out = run_pytest(tmp_path, OVERFLOWS, metadata=metadata)
    assert wrong == {
        "test_frames": "FAILED",
        "test_frames_expecting_it": "PASSED",
        "test_frames_marked": "PASSED",
        "test_frames_marked_any": "PASSED",
        "test_frames_on_a_bus": "FAILED",
        "test_frames_in_a_closed_host": "FAILED",
    }, out
    assert f"host problem: {misfit(16)}" in out
    right, out = run_pytest(tmp_path, WRAPS, metadata=metadata)
    assert right == {
        "test_frames": "PASSED",
        # An expected problem that never comes fails too.
        "test_frames_expecting_it": "FAILED",
        "test_frames_marked": "FAILED",
        "test_frames_marked_any": "PASSED",
        "test_frames_on_a_bus": "PASSED",
        "test_frames_in_a_closed_host": "PASSED",
    }, out
    assert "no host problem containing 'does not fit' came" in out


def test_the_project_tests_have_the_fixture(mp64):
    """This very file runs with the plug-in loaded (the entry point of the build folder's
    metadata), and a host opened through it is judged."""
    host = mp64.host(WRAPS)
    host.send(0x321, bytes(8))
    assert mp64.host_problems() == []
    assert json.loads(json.dumps(host.info()["host_problems"])) == []
