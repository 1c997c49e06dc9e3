"""mp64-fleet on Dask: a scheduler and two workers started here as programs of
their own (shared by the module's tests), and the local cluster. Recordings
are candump logs written by hand, named without extensions (the simulator
tells a format by content); the JUnit XML is read back with ElementTree.
Natively and, in the Windows build, with host-simulator.exe and Windows
plug-ins under Wine on the workers (MP64_HOST_SIMULATOR, MP64_WINE_RUNNER)."""

import os
import signal
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import pytest

PLUGINS = os.environ["MP64_TEST_PLUGINS"]
FLEET = os.environ["MP64_FLEET"]
SIMULATOR = os.environ["MP64_HOST_SIMULATOR"]
WINDOWS = SIMULATOR.lower().endswith(".exe")


def plugin(name):
    return os.path.join(PLUGINS, name + ".mp64")


def candump(path, frames, step_us=1000):
    """frames: (identifier text, data hex) played STEP_US apart."""
    with open(path, "w") as f:
        for i, (ident, data) in enumerate(frames):
            t = (i + 1) * step_us
            f.write(f"({t // 1000000}.{t % 1000000:06d}) can0 {ident}#{data}\n")
    return path


def fleet(*args, timeout=600):
    return subprocess.run([sys.executable, FLEET, *args], capture_output=True, text=True,
                          timeout=timeout, check=False)


def junit_cases(path):
    """Each test case's name: (outcome element's tag or "passed", its type, its text)."""
    cases = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        bad = list(case)
        cases[case.get("name")] = ((bad[0].tag, bad[0].get("type"), bad[0].text or "")
                                   if bad else ("passed", None, ""))
    return cases


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler and two workers, each a program started here, with folders of
    their own: nothing reaches the workers but what the client sends."""
    root = tmp_path_factory.mktemp("cluster")
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    processes = [subprocess.Popen(
        ["dask-scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=root)]
    workers = []
    for n in range(2):
        home = root / f"worker{n}"
        (home / "tmp").mkdir(parents=True)
        env = dict(os.environ, TMPDIR=str(home / "tmp"))
        workers.append(home)
        processes.append(subprocess.Popen(
            ["dask-worker", address, "--nworkers", "1", "--nthreads", "1", "--no-dashboard",
             "--local-directory", str(home), "--name", f"worker{n}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=home, env=env))
    from distributed import Client  # pylint: disable=import-outside-toplevel
    with Client(address, timeout="30s") as client:
        client.wait_for_workers(2, timeout=120)
    yield {"address": address, "workers": workers}
    for process in reversed(processes):
        process.send_signal(signal.SIGINT)
    for process in reversed(processes):
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture(scope="module")
def echo_fleet(tmp_path_factory):
    """Three recordings; the second has, as its 31st frame on 0x100, the bytes the
    changed build answers with another last byte."""
    folder = tmp_path_factory.mktemp("echo_fleet")
    (folder / "nested").mkdir()
    for n, name in enumerate(["drive-a", "drive-b", "nested/drive-c"]):
        frames = [("100", f"{n:02X}{i:02X}0102030405{i:02X}") for i in range(60)]
        frames[10] = ("18DA00F1", "AABBCC")  # extended, three bytes, echoed too
        if name == "drive-b":
            frames[30] = ("100", "C3A5000000000010")
        candump(folder / name, frames)
    return folder


def test_two_builds_one_byte_apart_name_that_recording_and_that_frame(cluster, echo_fleet,
                                                                       tmp_path):
    result = fleet(plugin("echo"), str(echo_fleet), "--against", plugin("echo_changed"),
                   "--scheduler", cluster["address"], "--junit", str(tmp_path / "f.xml"),
                   "--report", str(tmp_path / "f.html"))
    assert result.returncode == 1, result.stdout + result.stderr
    cases = junit_cases(tmp_path / "f.xml")
    drive_b = str(echo_fleet / "drive-b")
    assert set(cases) == {drive_b, str(echo_fleet / "drive-a"),
                          str(echo_fleet / "nested" / "drive-c")}
    assert [name for name, case in cases.items() if case[0] != "passed"] == [drive_b]
    tag, kind, text = cases[drive_b]
    assert (tag, kind) == ("failure", "differs")
    # The 31st transmitted frame (each received one is echoed), 30 ms after the first.
    assert ("transmitted frame 31: new build (0.030000) can0 101#C3A5000000000010; "
            "old build (0.030000) can0 101#C3A5000000000011") in text
    new_context = text.split("new build's frames:\n")[1].split("old build's frames:\n")[0]
    expected = [f"  (0.{i * 1000:06d}) can0 101#01{i:02X}0102030405{i:02X}"
                for i in range(25, 36)]
    expected[5] = "  (0.030000) can0 101#C3A5000000000010"
    assert new_context.rstrip("\n").split("\n") == expected
    assert "1 differ from the old build" in result.stdout
    page = (tmp_path / "f.html").read_text()
    assert page.count("<tr class=") == 3 and page.count('<tr class="bad">') == 1


def test_the_same_build_twice_differs_nowhere(cluster, echo_fleet, tmp_path):
    result = fleet(plugin("echo"), str(echo_fleet), "--against", plugin("echo"),
                   "--scheduler", cluster["address"])
    assert result.returncode == 0, result.stdout + result.stderr
    assert "3 recordings: 3 passed, 0 not passed, 0 differ" in result.stdout


@pytest.mark.skipif(WINDOWS, reason="a long replay under Wine outlasts the budget")
def test_a_killed_worker_has_its_task_run_again_elsewhere(cluster, tmp_path):
    from distributed import Client  # pylint: disable=import-outside-toplevel
    folder = tmp_path / "long"
    folder.mkdir()
    for n in range(4):
        candump(folder / f"long-{n}", [("100", f"{i & 0xFF:02X}{n:02X}") for i in range(100000)],
                step_us=10)
    process = subprocess.Popen([sys.executable, FLEET, plugin("echo"), str(folder), "--against",
                                plugin("echo"), "--scheduler", cluster["address"],
                                "--junit", str(tmp_path / "k.xml")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    killed = None
    with Client(cluster["address"], timeout="30s") as client:
        deadline = time.monotonic() + 120
        while killed is None and time.monotonic() < deadline:
            busy = [w for w, tasks in client.processing().items() if tasks]
            if busy:
                killed = client.run(os.getpid, workers=busy[:1])[busy[0]]
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.05)
    out, err = process.communicate(timeout=600)  # (its nanny starts the worker again)
    assert killed is not None
    assert process.returncode == 0, out + err
    assert "4 recordings: 4 passed" in out
    assert all(case[0] == "passed" for case in junit_cases(tmp_path / "k.xml").values())


def test_crash_fault_host_problems_and_unreadable_each_stay_with_their_recording(
        cluster, tmp_path):
    folder = tmp_path / "mixed"
    folder.mkdir()
    candump(folder / "calm", [("200", "00")] * 5)
    candump(folder / "crash", [("200", "00"), ("100", "08"), ("200", "00")])
    candump(folder / "throw", [("200", "00"), ("100", "0F"), ("200", "00")])
    (folder / "notes").write_text("not a recording\n")
    (folder / "binary").write_bytes(bytes(range(256)))
    scenario = tmp_path / "s.txt"
    # A thread of the plug-in's own that calls the host: a host problem.
    scenario.write_text("call Fault 13\ncall Fault 17\ncall Fault 14\n")
    result = fleet(plugin("misbehave"), str(folder), "--scenario", str(scenario), "--scheduler",
                   cluster["address"], "--junit", str(tmp_path / "m.xml"))
    assert result.returncode == 1, result.stdout + result.stderr
    cases = junit_cases(tmp_path / "m.xml")
    outcome = {os.path.basename(name): case for name, case in cases.items()}
    assert outcome["calm"][:2] == ("failure", "host problems")
    assert "called from a thread the host did not start" in outcome["calm"][2]
    assert outcome["crash"][:2] == ("error", "faulted")
    assert "on_can_rx_Fault" in outcome["crash"][2]
    assert outcome["throw"][:2] == ("error", "faulted")
    assert "on_can_rx_Fault" in outcome["throw"][2]
    for name in ("notes", "binary"):
        assert outcome[name][:2] == ("error", "unreadable")
        assert "replay" in outcome[name][2]
    assert "5 recordings: 0 passed, 5 not passed" in result.stdout


def test_a_failed_expectation_fails_its_recording_only(cluster, tmp_path):
    folder = tmp_path / "expect"
    folder.mkdir()
    candump(folder / "answered", [("100", "1122334455667788")])
    candump(folder / "silent", [("200", "1122334455667788")])
    scenario = tmp_path / "s.txt"
    scenario.write_text("expect frame 101 11 22 33 44 55 66 77 88 within 100\n")
    result = fleet(plugin("echo"), str(folder), "--scenario", str(scenario), "--scheduler",
                   cluster["address"], "--junit", str(tmp_path / "e.xml"))
    assert result.returncode == 1, result.stdout + result.stderr
    outcome = {os.path.basename(n): c for n, c in junit_cases(tmp_path / "e.xml").items()}
    assert outcome["answered"][0] == "passed"
    assert outcome["silent"][:2] == ("failure", "failed")
    assert "FAILED line" in outcome["silent"][2]


def test_the_workers_got_the_programs_by_their_content(cluster):
    cached = [name for home in cluster["workers"]
              for _, _, files in os.walk(home / "tmp") for name in files]
    assert os.path.basename(SIMULATOR) in cached and "echo.mp64" in cached


@pytest.mark.skipif(WINDOWS, reason="one local cluster natively is enough")
def test_a_local_cluster_gives_what_the_scheduler_gives(cluster, echo_fleet, tmp_path):
    runs = {}
    for where, args in (("local", ["--workers", "2"]), ("scheduler",
                                                        ["--scheduler", cluster["address"]])):
        xml = tmp_path / f"{where}.xml"
        result = fleet(plugin("echo"), str(echo_fleet), "--against", plugin("echo_changed"),
                       "--junit", str(xml), "--report", str(tmp_path / f"{where}.html"),
                       "--pages", *args)
        assert result.returncode == 1, result.stdout + result.stderr
        runs[where] = (junit_cases(xml), result.stdout)
    assert runs["local"] == runs["scheduler"]
    pages = sorted(os.listdir(tmp_path / "local-pages"))
    assert len(pages) == 3
    assert f'href="local-pages/{pages[0]}"' in (tmp_path / "local.html").read_text()


@pytest.mark.skipif(WINDOWS, reason="one local cluster natively is enough")
def test_a_recording_the_local_cluster_cannot_open_is_that_recordings_failure(echo_fleet,
                                                                              tmp_path):
    folder = tmp_path / "links"
    folder.mkdir()
    (folder / "good").symlink_to(echo_fleet / "drive-a")
    (folder / "gone").symlink_to(tmp_path / "no-such-file")
    result = fleet(plugin("echo"), str(folder), "--workers", "1",
                   "--junit", str(tmp_path / "l.xml"))
    assert result.returncode == 1, result.stdout + result.stderr
    outcome = {os.path.basename(n): c for n, c in junit_cases(tmp_path / "l.xml").items()}
    assert outcome["good"][0] == "passed"
    assert outcome["gone"][:2] == ("error", "unreadable")
    assert f"cannot read {folder / 'gone'}: No such file or directory" in outcome["gone"][2]


@pytest.mark.parametrize("args, said", [
    (["no-such-recording"], "no such recording or folder: no-such-recording"),
    (["--scheduler", "tcp://127.0.0.1:{port}"], "cannot reach the scheduler at tcp://127.0.0.1"),
    (["--pages"], "--pages needs --report"),
    (["--workers", "0"], "--workers must be 1 or more"),
])
def test_mistakes_in_the_command_are_status_2(echo_fleet, args, said):
    args = [a.format(port=free_port()) for a in args]
    if args[0] != "no-such-recording":
        args = [str(echo_fleet)] + args
    started = time.monotonic()
    result = fleet(plugin("echo"), *args)
    assert result.returncode == 2, result.stdout + result.stderr
    assert said in result.stderr
    assert time.monotonic() - started < 60


def test_not_a_plugin_is_a_mistake(tmp_path, echo_fleet):
    (tmp_path / "x.mp64").write_text("text")
    result = fleet(str(tmp_path / "x.mp64"), str(echo_fleet))
    assert result.returncode == 2
    assert "neither a Windows DLL/program (MZ) nor a Linux one (ELF)" in result.stderr
