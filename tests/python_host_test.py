"""The Python side of `host-simulator serve`: mp64.Host and the python-can interface,
against the probe and echo fixtures. Run by CTest natively and, in the Windows
build, with the Windows plug-ins under Wine (MP64_HOST_SIMULATOR, MP64_WINE_RUNNER)."""

import gc
import json
import os
import re
import subprocess
import sys
import time

import can
import pytest

import mp64

PLUGINS = os.environ["MP64_TEST_PLUGINS"]
PROBE = os.path.join(PLUGINS, "probe.mp64")
ECHO = os.path.join(PLUGINS, "echo.mp64")
ODD_NAME = os.path.join(PLUGINS, "odd_name.mp64")
COUNTING = os.path.join(PLUGINS, "echo_counting.mp64")
# A text value with quotes, a backslash and UTF-8 of two, three and four bytes.
ODD_TEXT = 'say "h\u00e9" \\ \u2713 \U0001F697'


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def test_a_malformed_request_is_answered_and_the_session_goes_on():
    process = subprocess.Popen(mp64.host_command(PROBE), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        lines = [b"not json", b"[1]", b'{"id":1}', b'{"id":2,"op":"fly"}',
                 b'{"id":3,"op":"receive","frame":{"id":4096,"ext":false}}',
                 b'{"id":4,"op":"press","keys":"Ctrl+L"}', b'{"id":5,"op":"quit"}']
        out, _ = process.communicate(b"\n".join(lines) + b"\n", timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    answers = [json.loads(line) for line in out.splitlines()]
    assert [(a["id"], a["ok"]) for a in answers] == [
        (0, True), (None, False), (None, False), (1, False), (2, False), (3, False), (4, True),
        (5, True)]
    assert answers[1]["error"] == "the request is not JSON"
    assert answers[3]["error"] == "a request needs an op"
    assert answers[4]["error"].startswith("unknown op 'fly'")
    assert answers[5]["error"] == "a standard identifier is at most 7FF"
    assert [log["text"] for log in answers[6]["logs"]] == ["key 76", "count 1"]
    assert process.returncode == 0


def serve(plugin, lines):
    """Every answer of a serve session fed `lines` at once, and its exit status."""
    process = subprocess.Popen(mp64.host_command(plugin), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out, _ = process.communicate(b"\n".join(lines) + b"\n", timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return [json.loads(line) for line in out.splitlines()], process.returncode


CARELESS = [  # a line a careless or hostile client sends, the one error answer it gets
    (b"[" * 100000 + b"]" * 100000, "a request nests at most 64 arrays and objects deep"),
    (b'{"id":1,"op":"poll","pad":"' + b"x" * (1 << 21) + b'"}',
     "a request is at most 1048576 bytes"),
    (b'{"id":1,"op":"poll"}\x00{', "the request is not JSON"),
    (b'{"id":1,"op":"call","function":"Throw","args":{"a":1}}',
     "args is an array of texts and numbers"),
    (b'{"id":1,"op":"validate","iterations":-5}',
     "iterations: Value -5 not in range 1 to 100000000"),
    (b'{"id":1,"op":"validate","iterations":3000000000}',
     "iterations: Value 3000000000 not in range 1 to 100000000"),
    (b'{"id":1,"op":"validate","timeout":-1}', "timeout: must be above 0, got -1"),
    (b'{"id":1,"op":"validate","timeout":1e300}', "timeout: must be at most 1000000, got 1e+300"),
    (b'{"id":1,"op":"validate","seed":-1}',
     "seed: a seed is a number from 0 to 2^64-1, got -1"),
    # Short requests: hexadecimal ends at F.
    (b"\x01r 1 100 0 2 0G11", "data is up to eight bytes in hexadecimal"),
    (b"\x01r 1 100 0 1 g1", "data is up to eight bytes in hexadecimal"),
    (b"\x01s 1 100 0 1 1:", "data is up to eight bytes in hexadecimal"),
    (b"\x01r 1 10G 0 1 01", "a short request is 0x01, r or s, and id, identifier, flags, dlc and data"),
]


@pytest.mark.parametrize("line, error", CARELESS, ids=[e for _, e in CARELESS])
def test_a_careless_request_gets_one_error_and_the_session_goes_on(line, error):
    answers, status = serve(PROBE, [line, b'{"id":2,"op":"press","keys":"Ctrl+L"}'])
    assert [(a["ok"], a.get("error")) for a in answers] == [(True, None), (False, error),
                                                           (True, None)]
    assert status == 0


def test_a_short_request_takes_hexadecimal_up_to_f_in_either_case():
    answers, _ = serve(ECHO, [b"\x01r 1 7fF 0 3 fFaB09"])
    assert answers[1]["ok"], answers
    assert [(f["id"], f["data"].lower()) for f in answers[1]["frames"]][0] == (0x7FF, "ffab09")


def test_frames_keep_an_explicit_dlc_and_are_data_frames_unless_rtr():
    answers, _ = serve(ECHO, [b'{"id":1,"op":"receive","frame":{"id":256,"data":"01","dlc":12}}',
                              b'{"id":2,"op":"receive","frame":{"id":256,"data":"","rtr":true}}'])
    assert [(f["dir"], f.get("dlc"), f.get("rtr")) for f in answers[1]["frames"]] == [
        ("rx", 12, None), ("tx", 12, None)]
    assert answers[2]["frames"][0]["rtr"] is True
    with mp64.Host(ECHO) as host:
        host.receive(0x100, b"\x01")
        assert [f.remote for f in host.frames()] == [False, False]
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[1], dlc=8))
        message = bus.recv(0)
        assert (message.is_remote_frame, message.dlc) == (False, 8)


def test_plain_answers_with_frames_come_in_the_short_form_when_asked():
    process = subprocess.Popen(mp64.host_command(ECHO), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = [b'{"id":1,"op":"options","answers":"binary"}',
             b'{"id":2,"op":"receive","frame":{"id":256,"data":"a1b2","dlc":12,"rtr":true}}',
             b'{"id":3,"op":"advance","us":7}',
             b'{"id":4,"op":"receive","frame":{"id":416940273,"data":"01"}}',
             b'{"id":5,"op":"get","name":"nothing"}', b'{"id":6,"op":"quit"}']
    out, _ = process.communicate(b"\n".join(lines) + b"\n", timeout=60)
    # 0x01, id (8 bytes), t (8), frame count (4); a frame: t (8), id (4), flags
    # (1 extended, 2 host side, 4 remote), dlc, 8 data bytes; little-endian.
    image = bytes.fromhex(
        "01 0100000000000000 0000000000000000 00000000"
        "01 0200000000000000 0000000000000000 02000000"
        "  0000000000000000 00010000 04 0c a1b2000000000000"
        "  0000000000000000 01010000 02 0c a1b2000000000000"
        "01 0300000000000000 0700000000000000 00000000"
        "01 0400000000000000 0700000000000000 02000000"
        "  0700000000000000 f100da18 01 01 0100000000000000"
        "  0700000000000000 00f1da18 03 01 0100000000000000")
    first = out.index(b"\n") + 1
    assert json.loads(out[:first]) == {"id": 0, "ok": True, "problems": [], "t": 0}
    assert out[first:first + len(image)] == image
    refusal, quit_answer = out[first + len(image):].split(b"\n")
    assert json.loads(refusal)["id"] == 5  # all but a plain answer is JSON
    assert quit_answer == bytes.fromhex("01 0600000000000000 0700000000000000 00000000")


def test_the_short_form_and_json_give_the_same_frames_and_refusals(monkeypatch):
    seen = {}
    for short in (True, False):
        monkeypatch.setattr(mp64.answers, "BINARY_ANSWERS", short)
        with mp64.Host(ECHO) as host:
            assert host.short_frames == short
            written = []
            host.frame_listeners.append(written.append)
            host.frame_request("r", 0x100, False, b"\x01\x02", 2, False)
            host.frame_request("r", 0x18DA00F1, True, b"", 0, False)
            host.frame_request("r", 0x100, False, b"\xff", 9, False)
            host.frame_request("r", 0x100, False, b"", 3, True)
            host.frame_request("s", 0x7FF, False, b"\x05", 1, False)
            refusals = []
            for frame in ((0x800, False, b"", 0), (0x100, False, b"", 16)):
                with pytest.raises(mp64.Mp64Error) as refusal:
                    host.frame_request("r", *frame, False)
                refusals.append(str(refusal.value))
            seen[short] = (host.frames(), written, host.tx_count, refusals)
    assert seen[True] == seen[False]
    assert len(seen[True][0]) == 9


def test_answers_with_logs_and_changes_come_in_the_compact_form_when_asked():
    process = subprocess.Popen(mp64.host_command(COUNTING), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = [b'{"id":1,"op":"options","answers":"compact"}',
             b'{"id":2,"op":"set","name":"EchoInput","value":%s}'
             % json.dumps(ODD_TEXT).encode(),
             b"\x01r 3 100 0 2 a1b2", b"\x01r 4 102 0 1 05",
             b'{"id":5,"op":"get","name":"nothing"}', b'{"id":6,"op":"quit"}']
    out, _ = process.communicate(b"\n".join(lines) + b"\n", timeout=60)
    text = ODD_TEXT.encode()
    told = b"told 0 102 Rx d 1 [05 00 00 00 00 00 00 00]"
    # 0x02, id (8 bytes), t (8), frame, log line and change counts (4 each), then
    # frames as in the short form, log lines: t (8), log (1: 0 app, 1 test), level
    # (4), line (4), byte counts of text, file, function (4 each) and those bytes;
    # changes: t (8), kind (1: 0 integer, 1 text), integer (4), byte counts of
    # name and text (4 each) and those bytes; little-endian.
    image = b"".join([
        bytes.fromhex("01 0100000000000000 0000000000000000 00000000"),
        bytes.fromhex("02 0200000000000000 0000000000000000 00000000 00000000 01000000"
                      "  0000000000000000 01 00000000 09000000"),
        len(text).to_bytes(4, "little"),
        b"EchoInput", text,
        bytes.fromhex("02 0300000000000000 0000000000000000 02000000 00000000 01000000"
                      "  0000000000000000 00010000 00 02 a1b2000000000000"
                      "  0000000000000000 01010000 02 02 a1b2000000000000"
                      "  0000000000000000 00 01000000 06000000 00000000"), b"Echoes",
        bytes.fromhex("02 0400000000000000 0000000000000000 02000000 02000000 02000000"
                      "  0000000000000000 02010000 00 01 0500000000000000"
                      "  0000000000000000 01010000 02 01 0500000000000000"
                      "  0000000000000000 00 03000000 07000000"),
        (6 + len(text)).to_bytes(4, "little"),
        bytes.fromhex("08000000 04000000"), b"input ", text, b"echo.cpp", b"Tell",
        bytes.fromhex("0000000000000000 01 02000000 00000000"), len(told).to_bytes(4, "little"),
        bytes.fromhex("00000000 00000000"), told,
        bytes.fromhex("0000000000000000 01 00000000 08000000"),
        (2 + len(text)).to_bytes(4, "little"),
        b"EchoText[", text, b"]",
        bytes.fromhex("0000000000000000 00 02000000 06000000 00000000"), b"Echoes"])
    first = out.index(b"\n") + 1
    assert json.loads(out[:first])["problems"] == []
    assert out[first:first + len(image)] == image
    refusal, quit_answer = out[first + len(image):].split(b"\n")
    assert json.loads(refusal)["id"] == 5  # all but a plain answer is JSON
    assert quit_answer == bytes.fromhex("01 0600000000000000 0000000000000000 00000000")


def test_logs_and_changes_arrive_in_order_in_the_compact_form_and_json(monkeypatch):
    compact = []
    take = mp64.answers.Answers._take_compact
    monkeypatch.setattr(mp64.answers.Answers, "_take_compact",
                        lambda self, buffer: compact.append(1) or take(self, buffer))
    seen = {}
    for short in (True, False):
        monkeypatch.setattr(mp64.answers, "BINARY_ANSWERS", short)
        compact.clear()
        with mp64.Host(COUNTING) as host:
            host.variables["EchoInput"] = ODD_TEXT
            host.frame_request("r", 0x102, False, b"\x05", 1, False)  # the short request
            host.advance(0.001)
            host.receive(0x100, b"\x01")  # a JSON request, a plain answer
            host.frame_request("r", 0x102, False, b"\x06", 1, False)
            assert host.variables["EchoText"] == f"[{ODD_TEXT}]"
            seen[short] = (host.logs(), host.changes(), host.frames())
        assert len(compact) == (4 if short else 0)  # set, receive, receive, receive
    assert seen[True] == seen[False]
    logs, changes, frames = seen[True]
    app = ("app", 3, f"input {ODD_TEXT}", "echo.cpp", "Tell", 7)
    assert [line[1:] for line in logs] == [
        app, ("test", 2, "told 0 102 Rx d 1 [05 00 00 00 00 00 00 00]", None, None, None),
        app, ("test", 2, "told 0 102 Rx d 1 [06 00 00 00 00 00 00 00]", None, None, None)]
    assert [line.time for line in logs] == [0, 0, 0.001, 0.001]
    echo_text = ("EchoText", f"[{ODD_TEXT}]")
    assert [change[1:] for change in changes] == [
        ("EchoInput", ODD_TEXT), echo_text, ("Echoes", 1), ("Echoes", 2), echo_text,
        ("Echoes", 3)]
    assert [change.time for change in changes] == [0, 0, 0, 0.001, 0.001, 0.001]
    assert [(f.id, f.direction) for f in frames] == [
        (0x102, "rx"), (0x101, "tx"), (0x100, "rx"), (0x101, "tx"), (0x102, "rx"), (0x101, "tx")]


def test_a_long_advance_comes_in_pages_and_nothing_piles_up(tmp_path):
    log = tmp_path / "ten.log"
    log.write_text("".join(f"(0.{i:03d}000) can0 100#{i:02X}\n" for i in range(10)))
    polls = [b'{"id":%d,"op":"poll"}' % n for n in range(4, 10)]
    answers, _ = serve(ECHO, [b'{"id":1,"op":"options","page":4}',
                              b'{"id":2,"op":"replay","path":%s}' % json.dumps(str(log)).encode(),
                              b'{"id":3,"op":"advance","us":20000}'] + polls)
    pages = [(len(a.get("frames", ())), a.get("more", False)) for a in answers[3:]]
    assert pages == [(4, True), (4, True), (4, True), (4, True), (4, True), (0, False),
                     (0, False)]
    assert answers[-1]["t"] == 20000
    with mp64.Host(ECHO, keep_frames=3, keep_logs=1) as host:
        host.request({"op": "options", "page": 4})
        host.replay(log)
        host.advance(0.02)  # follows every page
        assert [f.data for f in host.frames()] == [b"\x08", b"\x09", b"\x09"]
        assert host.frames_dropped == 17


def test_a_client_that_goes_away_ends_the_session_quietly():
    process = subprocess.Popen(mp64.host_command(ECHO), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.close()
    try:
        process.stdin.write(b'{"id":1,"op":"poll"}\n' * 10000)
        process.stdin.close()
    except BrokenPipeError:
        pass
    assert process.wait(timeout=60) == 0
    assert b"host-simulator" not in process.stderr.read()  # not a word (Wine may speak)
    process.stderr.close()


def test_a_crash_answer_is_json_whatever_the_ability_is_called():
    with mp64.Host(ODD_NAME) as host:
        with pytest.raises(mp64.PluginCrash) as crash:
            host.press("Ctrl+O")
        assert crash.value.ability == 'on_shortcut_Odd"\\\té'  # UTF-8 passes as it is


FAULTS = [  # what the user does, the ability named, whether the host process survives
    (lambda h: h.press("Ctrl+T"), "on_shortcut_Throw", True),
    (lambda h: h.call("Throw"), "Throw", True),
    (lambda h: h.send(0x321, b"\x01"), "on_can_pretx_Throw", True),
    (lambda h: h.press("Ctrl+K"), "on_shortcut_Crash", False),
    (lambda h: h.call("Crash"), "Crash", False),
    (lambda h: h.receive(0x123, b"\x01"), "on_can_rx_Crash", False),
]


@pytest.mark.parametrize("action, ability, survives", FAULTS)
def test_an_exception_or_crash_names_the_ability(action, ability, survives):
    with mp64.Host(PROBE) as host:
        with pytest.raises(mp64.PluginFault) as fault:
            action(host)
        assert fault.value.ability == ability
        assert ability in str(fault.value)
        assert isinstance(fault.value, mp64.PluginCrash) != survives
        assert host.alive == survives
        if survives:
            host.press("Ctrl+L")
            assert host.variables["ProbeCount"] == 1


def test_variables_and_refusals():
    with mp64.Host(PROBE) as host:
        host.variables["ProbeText"] = "two words"
        host.variables["ProbeCount"] = 41
        assert dict(host.variables) == {"ProbeCount": 41, "ProbeText": "two words"}
        with pytest.raises(KeyError, match="no variable Nothing is registered"):
            host.variables["Nothing"]
        with pytest.raises(mp64.Mp64Error, match=re.escape("no shortcut callback is registered for Ctrl+Q")):
            host.press("Ctrl+Q")
        assert host.alive


def test_identifiers_keep_their_kind_both_ways():
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        bus.send(can.Message(arbitration_id=0x18DA00F1, is_extended_id=True, data=[1, 2, 3]))
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[4]))
        answers = [bus.recv(0), bus.recv(0)]
        assert [(m.arbitration_id, m.is_extended_id, bytes(m.data)) for m in answers] == [
            (0x18DAF100, True, b"\x01\x02\x03"), (0x101, False, b"\x04")]
        bus.host.send(0x55, b"\x09", extended=True)  # a low identifier, still extended
        message = bus.recv(0)
        assert (message.arbitration_id, message.is_extended_id) == (0x55, True)


def test_recv_lets_virtual_time_run_and_times_out_with_none():
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        assert bus.recv(timeout=0.25) is None
        assert bus.host.time == pytest.approx(0.25)
        bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[7]))
        message = bus.recv(timeout=1.0)
        assert message.timestamp == pytest.approx(0.25)
        assert bus.host.time == pytest.approx(0.25)  # it was there: no time passed


def test_the_process_never_outlives_its_host(tmp_path):
    host = mp64.Host(ECHO)
    pid = host.pid
    host.close()
    assert gone(pid)
    host = mp64.Host(ECHO)
    pid = host.pid
    del host
    gc.collect()
    assert gone(pid)
    silent = tmp_path / "silent-simulator"
    silent.write_text("#!/bin/sh\nexec sleep 60\n")
    silent.chmod(0o755)
    started = time.monotonic()
    with pytest.raises(mp64.HostTimeout):
        mp64.Host(ECHO, simulator=str(silent), start_timeout=0.5)
    assert time.monotonic() - started < 10


def test_a_script_that_leaves_its_host_open_ends_at_once():
    started = time.monotonic()
    mp64.Host(ECHO).close()
    closed = time.monotonic() - started  # a start and a close, under Wine too
    started = time.monotonic()
    subprocess.run([sys.executable, "-c", f"import mp64; host = mp64.Host({ECHO!r})"],
                   check=True, timeout=closed + 30)
    assert time.monotonic() - started < closed + 10


def test_a_host_with_a_short_timeout_gets_its_answers():
    with mp64.Host(PROBE, timeout=0.5) as host:
        for _ in range(3):
            host.press("Ctrl+L")
        assert host.variables["ProbeCount"] == 3


def test_notifier_writers_and_replay(tmp_path):
    log = tmp_path / "echo.asc"
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        writer = can.ASCWriter(str(log))
        notifier = can.Notifier(bus, [writer])
        for i in range(3):
            bus.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[i]))
        deadline = time.monotonic() + 30
        while bus._queue and time.monotonic() < deadline:  # the notifier takes them
            time.sleep(0.01)
        notifier.stop()
        writer.stop()
    replayed = list(can.LogReader(str(log)))
    assert [(m.arbitration_id, bytes(m.data)) for m in replayed] == [
        (0x101, b"\x00"), (0x101, b"\x01"), (0x101, b"\x02")]
    with can.Bus(interface="mp64", channel=ECHO) as bus:
        for message in replayed:  # answered on 0x101, not echoed again
            bus.send(message)
        assert bus.recv(0.1) is None


def test_a_realtime_plugin_bridged_to_a_live_bus():
    node = can.Bus(interface="virtual", channel="mp64-bridge-test")
    live = can.Bus(interface="virtual", channel="mp64-bridge-test")
    sim = can.Bus(interface="mp64", channel=ECHO, realtime=True)
    notifiers = [can.Notifier(live, [can.RedirectReader(sim)]),
                 can.Notifier(sim, [can.RedirectReader(live)])]
    try:
        started = time.monotonic()
        node.send(can.Message(arbitration_id=0x100, is_extended_id=False, data=[0x42]))
        answer = node.recv(timeout=30)
        assert (answer.arbitration_id, bytes(answer.data)) == (0x101, b"\x42")
        assert sim.host.time <= time.monotonic() - started + 0.5  # virtual time kept pace
    finally:
        for notifier in notifiers:
            notifier.stop()
        for bus in (sim, live, node):
            bus.shutdown()


def test_frames_since_a_mark_and_of_one_identifier():
    with mp64.Host(PROBE) as host:
        host.send(0x124, b"\x01")
        assert len(host.frames()) == 1
        before = host.mark()
        host.send(0x124, b"\x02")
        host.receive(0x300, b"\x03", extended=True)
        host.send(0x300, b"\x04")
        assert [f.data for f in host.frames_since(before)] == [b"\x02", b"\x03", b"\x04"]
        assert [(f.data, f.extended) for f in host.frames_since(before, id=0x300)] == [
            (b"\x03", True), (b"\x04", False)]
        assert [f.data for f in host.frames()] == [b"\x02", b"\x03", b"\x04"]  # taken once
        assert host.frames() == [] and len(host.frames_since(0)) == 4


def test_a_recorded_session_writes_its_report_page(tmp_path):
    database = tmp_path / "level.json"
    database.write_text(json.dumps({"format": "mp64-database", "version": 1, "messages": [
        {"id": 0x123, "extended": True, "name": "Tank", "size": 2, "signals": [
            {"name": "Level", "start_bit": 0, "length": 16, "intel": True, "signed": False,
             "factor": 0.5, "offset": -10, "unit": "°C", "multiplexer": False}]}]}),
        encoding="utf-8")
    with mp64.Host(PROBE, record=database) as host:
        host.press("Ctrl+L")
        host.send(0x123, b"\x34\x12", extended=True)
        host.write_report(tmp_path / "probe.html")
    page = (tmp_path / "probe.html").read_text(encoding="utf-8")
    data = json.loads(re.search(r'id="run-data">(.*?)</script>', page, re.S).group(1))
    assert data["messages"] == [["Tank", [["Level", "°C", 1]]]]  # name, unit, decodable
    assert [f[2:] for f in data["frames"]] == [[0x123, 1, 1, 2, "3412", 0, 0, [2320]]]
    assert [c[1:4] for c in data["changes"]] == [["ProbeCount", 1, 0]]  # before any frame
    with mp64.Host(PROBE) as host, pytest.raises(mp64.Mp64Error, match="nothing recorded"):
        host.write_report(tmp_path / "none.html")


SET_BASE = os.path.join(PLUGINS, "set_base.mp64")
SET_CLEAN = os.path.join(PLUGINS, "set_clean.mp64")
SET_SAME_FUNCTION = os.path.join(PLUGINS, "set_same_function.mp64")


def test_a_list_of_plug_ins_shares_one_host():
    with mp64.Host([SET_BASE, SET_CLEAN]) as host:
        host.receive(0x100, b"\x01")
        assert [line.text for line in host.logs()] == ["base received", "clean received"]
        host.send(0x321, bytes(8))
        # clean's pre-transmit callback saw byte 7 as base's had left it.
        assert [f.data for f in host.frames()] == [b"\x01", bytes([0x23, 0, 0, 0, 0, 0, 0x11, 0x22])]
        assert host.logs() == []
        assert host.call("Answer") == 1
        assert host.call("cleanAnswer") == 2
    with mp64.Host([SET_BASE, SET_SAME_FUNCTION]) as host:
        assert host.call("set_same_function:Answer") == 2
        with pytest.raises(mp64.Mp64Error, match="call one of: set_base:Answer "
                                                  "set_same_function:Answer"):
            host.call("Answer")


def test_a_python_can_bus_with_several_plug_ins():
    with can.Bus(interface="mp64", channel=[SET_BASE, SET_CLEAN]) as bus:
        bus.send(can.Message(arbitration_id=0x100, data=b"\x01", is_extended_id=False))
        assert [line.text for line in bus.host.logs()] == ["base received", "clean received"]
        bus.host.send(0x321, bytes(8))
        assert bytes(bus.recv(timeout=0.1).data) == bytes([0x23, 0, 0, 0, 0, 0, 0x11, 0x22])
    with can.Bus(interface="mp64", channel=os.pathsep.join([SET_CLEAN, SET_BASE])) as bus:
        bus.host.send(0x321, bytes(8))
        assert bytes(bus.recv(timeout=0.1).data) == bytes([0x01, 0, 0, 0, 0, 0, 0x11, 0x22])


@pytest.mark.parametrize("short", [True, False])
def test_frames_keep_their_channel(tmp_path, monkeypatch, short):
    # A frame on a channel other than the first goes as JSON both ways; the rest stay short.
    monkeypatch.setattr(mp64.answers, "BINARY_ANSWERS", short)
    log = tmp_path / "channels.log"
    log.write_text("(0.000000) can1 100#01\n(0.001000) can0 101#02\n")
    with mp64.Host(PROBE) as host:
        host.replay(log)
        host.advance(0.002)
        host.receive(0x7C1, b"\x03", channel=3)
        host.send(0x7C2, b"\x04", channel=255)
        host.frame_request("r", 0x7C3, False, b"\x05", 1, False, channel=2)
        host.frame_request("r", 0x7C4, False, b"\x06", 1, False)
        assert [(f.id, f.channel) for f in host.frames()] == [
            (0x100, 1), (0x101, 0), (0x7C1, 3), (0x7C2, 255), (0x7C3, 2), (0x7C4, 0)]
        with pytest.raises(mp64.Mp64Error, match="channel"):
            host.receive(0x7C1, b"", channel=256)
