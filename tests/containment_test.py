"""A plug-in's faults stay in the plug-in: every way the misbehave fixture can
misbehave, through every way a user reaches it (run, call, serve, mp64.Host).
Each fault ends with status 1 (or the documented exception), one line naming
the ability and the fault, the trace and logs written before it intact, and an
output stream that holds nothing but the tool's own. Run by CTest natively and,
in the Windows build, with the Windows plug-in under Wine."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

import mp64

PLUGIN = os.path.join(os.environ["MP64_TEST_PLUGINS"], "misbehave.mp64")
UNDER_WINE = mp64.is_windows_plugin(PLUGIN)

OK, FAULT, TIMEOUT, ENDED = "ok", "fault", "timeout", "ended"

# kind, outcome, what the line says ({a}: the ability), what the plug-in printed
MISDEEDS = [
    (1, OK, None, "plain text from the plug-in"),
    (2, OK, None, "complaint on standard error"),
    (3, OK, None, "no end of line"),
    (4, TIMEOUT, r"{a} did not return within 1 s", None),
    (5, TIMEOUT, r"{a} did not return within 1 s", None),
    (6, ENDED, r"{a} called exit\(3\)", None),
    (7, ENDED, r"{a} called abort\(\)", None),
    (8, ENDED, r"the plug-in crashed in {a}.*: a bad memory access", None),
    (9, ENDED, r"the plug-in crashed in {a}.*: a stack overflow", None),
    (10, ENDED, r"the plug-in crashed in {a}.*: an arithmetic fault", None),
    (11, ENDED, r"the plug-in crashed in {a}.*: an illegal instruction", None),
    (12, ENDED, r"the plug-in crashed in {a}.*: a bad memory access", None),
    (15, FAULT, r"{a} let an exception out", None),
    (16, ENDED, r"{a} called _[eE]xit\(4\)", None),  # the Windows runtime's name is _exit
    (18, ENDED, r"the plug-in crashed in {a}.*: a bad memory access", None),  # in the runtime
]
IDS = [f"kind{m[0]}" for m in MISDEEDS]


def tool(*args):
    """The host-simulator command for the plug-in's platform (under Wine for a DLL)."""
    command = mp64.host_command(PLUGIN)
    return command[:command.index("serve")] + list(args)


def run_tool(args, stdin=None):
    result = subprocess.run(tool(*args), input=stdin, capture_output=True, timeout=120)
    if UNDER_WINE and result.returncode == 1 and not result.stdout and not result.stderr:
        # Every end of the tool's own says why: a run that ends with status 1 and not a
        # word never reached it (seen under Wine on a heavily loaded machine). Once more.
        print(f"note: {args} ended silently with status 1 under Wine; run again")
        result = subprocess.run(tool(*args), input=stdin, capture_output=True, timeout=120)
    # A Windows program ends its lines with CR LF.
    return (result.returncode, result.stdout.decode().replace("\r\n", "\n"),
            result.stderr.decode().replace("\r\n", "\n"))


def says(pattern, ability, text):
    assert re.search(pattern.format(a=ability), text), text


def only_the_tool_printed(stdout):
    assert "plain text" not in stdout and "more text" not in stdout, stdout
    assert "no end of line" not in stdout, stdout


@pytest.mark.parametrize("kind, outcome, line, printed", MISDEEDS, ids=IDS)
def test_run(tmp_path, kind, outcome, line, printed):
    trace = tmp_path / "trace.log"
    status, out, err = run_tool(["run", PLUGIN, "--call-timeout", "1", "--trace", str(trace),
                                 "--step", "send 7FF 01", "--step", f"receive 100 {kind:02X}"])
    assert status == (0 if outcome == OK else 1), err
    only_the_tool_printed(out)
    if printed:
        assert printed in err
    else:
        says(line, "on_can_rx_Fault", err.splitlines()[-1])
        assert "at scenario line 2 (receive 100" in err.splitlines()[-1]
    frames = trace.read_text()
    assert "7FF#01" in frames and f"100#{kind:02X}" in frames, frames
    if kind == 12:
        assert "level 3: about to crash" in out and "test line before the crash" in out


@pytest.mark.parametrize("kind, outcome, line, printed", MISDEEDS, ids=IDS)
def test_call(kind, outcome, line, printed):
    status, out, err = run_tool(["call", "--call-timeout", "1", PLUGIN, "Fault", str(kind)])
    if outcome == OK:
        assert (status, out) == (0, f"Fault = 0x{kind:X} = {kind}\n"), err
        assert printed in err
    else:
        assert (status, out) == (1, ""), err
        says(line, "Fault", err.splitlines()[-1])


PRINTED = b"host-simulator: the plug-in printed: "
EVERY_BYTE = bytes(b for b in range(1, 256) if b not in b"\r\n")
LETTERS = bytes(ord("a") + i % 26 for i in range(3000))


@pytest.mark.parametrize("kind, lines", [
    (1, [b"plain text from the plug-in", b'{"id":1,"ok":true,"t":0}',
         b"more text through std::cout"]),
    (3, [b"no end of line"]),
    # A line longer than 1024 bytes comes in pieces of 1024.
    (19, [EVERY_BYTE, LETTERS[:1024], LETTERS[1024:2048], LETTERS[2048:]]),
], ids=["lines", "no-end-of-line", "every-byte"])
def test_what_the_plugin_printed_reaches_standard_error_byte_for_byte(kind, lines):
    result = subprocess.run(tool("call", PLUGIN, "Fault", str(kind)), capture_output=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    printed = [line[len(PRINTED):] for line in result.stderr.replace(b"\r\n", b"\n").split(b"\n")
               if line.startswith(PRINTED)]
    assert printed == lines
    assert result.stdout.replace(b"\r\n", b"\n") == f"Fault = 0x{kind:X} = {kind}\n".encode()


def serve_answers(out):
    return [json.loads(line) for line in out.splitlines()]  # nothing but JSON lines


@pytest.mark.parametrize("kind, outcome, line, printed", MISDEEDS, ids=IDS)
def test_serve(kind, outcome, line, printed):
    requests = [{"id": 1, "op": "set", "name": "FaultKind", "value": kind},
                {"id": 2, "op": "press", "keys": "Ctrl+F"}, {"id": 3, "op": "quit"}]
    status, out, err = run_tool(
        ["serve", PLUGIN, "--call-timeout", "1"],
        "".join(json.dumps(r) + "\n" for r in requests).encode())
    answers = serve_answers(out)
    last = answers[-1]
    if outcome in (OK, FAULT):
        assert status == 0, err
        assert [a["id"] for a in answers] == [0, 1, 2, 3]
        assert answers[2]["ok"] == (outcome == OK)
        if outcome == FAULT:
            says(line, "on_shortcut_Fault", answers[2]["error"])
        else:
            assert printed in err
        return
    assert status == 1, err
    assert [a["id"] for a in answers] == [0, 1, 2]
    assert last["crashed"] == "on_shortcut_Fault" and not last["ok"]
    assert last["end"] == ("timed_out" if outcome == TIMEOUT else
                           "exited" if "xit" in line or "abort" in line else "crashed")
    says(line, "on_shortcut_Fault", last["error"])
    assert "at request 2 (press)" in last["error"]
    if kind == 12:
        assert [log["text"] for log in last["logs"]] == ["about to crash",
                                                         "test line before the crash"]
        assert [(c["name"], c["value"]) for c in last["changes"]] == [("FaultKind", -12)]


def test_serve_gives_its_input_back_blocking_when_the_plugin_crashes():
    # serve reads a pipe without blocking while it spins; the pipe may be shared with
    # whoever started it, so even a crash leaves it as it was.
    r, w = os.pipe()
    try:
        process = subprocess.Popen(tool("serve", PLUGIN), stdin=r, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        os.write(w, b'{"id":1,"op":"set","name":"FaultKind","value":8}\n'
                    b'{"id":2,"op":"press","keys":"Ctrl+F"}\n')
        out, err = process.communicate(timeout=120)
        assert process.returncode == 1 and b'"crashed"' in out, err
        assert os.get_blocking(r)
    finally:
        os.close(r)
        os.close(w)


@pytest.mark.parametrize("kind, outcome, line, printed", MISDEEDS, ids=IDS)
def test_python_host(kind, outcome, line, printed):
    with mp64.Host(PLUGIN, call_timeout=1) as host:
        if outcome == OK:
            assert host.call("Fault", kind) == kind
            assert host.alive
            return
        expected = {FAULT: mp64.PluginFault, TIMEOUT: mp64.HostTimeout,
                    ENDED: mp64.PluginCrash}[outcome]
        with pytest.raises(expected) as raised:
            host.call("Fault", kind)
        assert raised.value.ability == "Fault"
        says(line, "Fault", str(raised.value))
        assert host.alive == (outcome == FAULT)
        if kind == 12:
            assert [log.text for log in host.logs()] == ["about to crash",
                                                         "test line before the crash"]
            assert [(c.name, c.value) for c in host.changes()] == [("FaultKind", -12)]


@pytest.mark.parametrize("kind, outcome, line, printed", MISDEEDS, ids=IDS)
def test_python_host_short_forms(kind, outcome, line, printed):
    """A frame the way the python-can bus sends it: the short request and answer forms."""
    with mp64.Host(PLUGIN, call_timeout=1) as host:
        assert host.short_frames
        if outcome == OK:
            host.frame_request("r", 0x100, False, bytes([kind]), 1, False)
            assert host.alive and host.frames()[-1].data == bytes([kind])
            return
        expected = {FAULT: mp64.PluginFault, TIMEOUT: mp64.HostTimeout,
                    ENDED: mp64.PluginCrash}[outcome]
        with pytest.raises(expected) as raised:
            host.frame_request("r", 0x100, False, bytes([kind]), 1, False)
        assert raised.value.ability == "on_can_rx_Fault"
        says(line, "on_can_rx_Fault", str(raised.value))
        assert "(receive)" in str(raised.value)
        assert host.alive == (outcome == FAULT)
        if kind == 12:  # the short answer's last words, as the JSON one's
            assert [log.text for log in host.logs()] == ["about to crash",
                                                         "test line before the crash"]
            assert [(c.name, c.value) for c in host.changes()] == [("FaultKind", -12)]


@pytest.mark.skipif(UNDER_WINE, reason="SIGTERM is a Linux signal")
@pytest.mark.parametrize("sent, status, word", [(signal.SIGTERM, 143, "terminated (SIGTERM)"),
                                                (signal.SIGINT, 130, "interrupted (SIGINT)")])
def test_a_signal_during_a_call_leaves_the_trace(tmp_path, sent, status, word):
    trace = tmp_path / "trace.log"
    process = subprocess.Popen(
        tool("run", PLUGIN, "--call-timeout", "0", "--trace", str(trace), "--step",
             "send 7FF 01", "--step", "receive 100 05"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1)  # the plug-in sleeps for a minute in its callback
    process.send_signal(sent)
    out, err = process.communicate(timeout=30)
    assert process.returncode == status
    assert f"{word} in on_can_rx_Fault at scenario line 2" in err.decode()
    assert "7FF#01" in trace.read_text() and "100#05" in trace.read_text()
    assert b"Application log (up to the end)" in out


# A thread of the plug-in that keeps transmitting (started by Start() and left
# running) while the host works, then unloads the plug-in: every session ends as
# the client ended it, each request answered once, the thread's calls reported
# and never carried out. Many times over, since the fault was one of a race.
THREADS = os.path.join(os.environ["MP64_TEST_PLUGINS"], "threads_left_running.mp64")
THREAD_RUNS = 8
THREAD_ENDINGS = [(ending, run) for ending in ("quit", "end of input")
                  for run in range(THREAD_RUNS)]


@pytest.mark.parametrize("ending, run", THREAD_ENDINGS,
                         ids=[f"{e.replace(' ', '_')}-{r}" for e, r in THREAD_ENDINGS])
def test_serve_outlives_a_plugin_thread_that_keeps_calling(ending, run):
    requests = [{"id": 1, "op": "call", "function": "Start"}]
    for n in range(2, 12 + run):
        requests.append({"id": n, "op": "advance", "us": 300} if n % 2 else
                        {"id": n, "op": "send", "frame": {"id": 0x123, "data": "0102"}})
    requests.append({"id": len(requests) + 1, "op": "info"})
    if ending == "quit":
        requests.append({"id": len(requests) + 1, "op": "quit"})
    status, out, err = run_tool(["serve", THREADS],
                                "".join(json.dumps(r) + "\n" for r in requests).encode())
    answers = serve_answers(out)
    assert status == 0, err
    assert [a["id"] for a in answers] == list(range(len(requests) + 1)), err
    assert all(a["ok"] for a in answers), answers
    # Whenever the thread got going, its calls were reported, never carried out.
    assert all(f["id"] != 0x0F0 for a in answers for f in a.get("frames", ())), answers
    problems = answers[-2 if ending == "quit" else -1]["host_problems"]
    assert problems in ([], ["com.transmit_can called from a thread the host did not start; "
                             "the call was ignored"]), problems
