"""A plug-in running in a `host-simulator serve` process, driven from Python.

The process speaks one JSON object per line on its standard input and output;
every answer carries the frames and log lines since the previous answer. The
process never outlives its Host: close() ends it, a time-out kills it, and a
finalizer does both for a Host that is dropped or left at interpreter exit.
"""

import collections
import collections.abc
from binascii import hexlify
import itertools
import json
import os
import subprocess
import threading
import time
import weakref

# The package's exceptions and the process's plumbing, named here too as before.
from .process import (HostTimeout, Mp64Error, PluginCrash, PluginFault,  # noqa: F401
                      _end_process, _keep_lines, host_command, is_windows_plugin)
from . import answers as _answers

Frame = collections.namedtuple("Frame", "time id extended data direction dlc remote channel",
                               defaults=(0,))
Frame.__doc__ = """A frame that went over the simulated bus. time: virtual seconds;
direction: "tx" from the host side (the plug-in, Host.send), "rx" from other nodes;
channel: 0 the first (a recording's can1 or ASC channel 2 is 1)."""

LogLine = collections.namedtuple("LogLine", "time log level text file function line")

VariableChange = collections.namedtuple("VariableChange", "time name value")
VariableChange.__doc__ = """A system variable's new value (an int, or a text), whoever set
it (the plug-in, or Host.variables). time: virtual seconds."""

# How many frames and log lines a Host keeps for frames() and logs() unless told otherwise.
KEEP_FRAMES = 10000
KEEP_LOGS = 10000
KEEP_CHANGES = 10000


class Variables(collections.abc.MutableMapping):
    """The plug-in's system variables: integers and texts, read and written live."""

    def __init__(self, host):
        self._host = weakref.proxy(host)  # a Host nobody holds ends at once

    def __getitem__(self, name):
        answer = self._host.request({"op": "get", "name": name}, KeyError)
        return answer["value"]

    def __setitem__(self, name, value):
        self._host.request({"op": "set", "name": name, "value": value})

    def __delitem__(self, name):
        raise TypeError("a plug-in's variables cannot be removed")

    def __iter__(self):
        return iter(self._host.request({"op": "get"})["variables"])

    def __len__(self):
        return len(self._host.request({"op": "get"})["variables"])

    def __repr__(self):
        return repr(self._host.request({"op": "get"})["variables"])


class Host:
    """A plug-in loaded and registered in a simulated host of its own (or a
    list of plug-ins, loaded together into one host in that order).

    realtime=True paces virtual time by the wall clock: before each request,
    virtual time catches up with the seconds since the plug-in was loaded.
    timeout bounds every wait for an answer (start_timeout the first, which
    may start Wine); the process is killed when one runs out. call_timeout
    bounds each call into the plug-in (10 s unless given, 0 for none): a call
    that outlasts it ends the host and raises HostTimeout naming the ability.
    """

    def __init__(self, plugin, *, simulator=None, realtime=False, timeout=30.0,
                 start_timeout=120.0, keep_frames=True, keep_logs=KEEP_LOGS, call_timeout=None,
                 record=None, keep_changes=KEEP_CHANGES):
        """frames() and logs() answer what went by since their last call, the newest
        keep_frames (True: KEEP_FRAMES) and keep_logs of it; older ones are dropped and
        counted in frames_dropped and logs_dropped; changes() the same with
        keep_changes and changes_dropped. keep_frames=False: frames() stays
        empty, and answers carry only the frames from the host side (what a bus
        receives), for speed. record=True, or a database (a path, or a list of
        them), keeps the session for write_report from the start, its frames
        decoded with the databases as they go."""
        # A list of plug-ins loads them into one host, in that order: one bus, one set of
        # system variables; call("Plugin:Name") where two offer the same function.
        if isinstance(plugin, (str, bytes, os.PathLike)):
            self.plugins = [os.fsdecode(plugin)]
        else:
            self.plugins = [os.fsdecode(p) for p in plugin]
            if not self.plugins:
                raise Mp64Error("no plug-in to load")
        self.plugin = " ".join(self.plugins)
        self.realtime = realtime
        self.timeout = timeout
        self.time_us = 0  # virtual time as of the last answer
        # Called with each new frame as the host wrote it: {"t": microseconds, "id": 291,
        # "ext": False, "dir": "tx", "data": "0102"} ("dlc" and "rtr" when they tell more).
        self.frame_listeners = []
        # The same, faster: called with (t in microseconds, id, extended, from host side,
        # data, dlc, remote) for each new frame.
        self.frame_callbacks = []
        # Called with (t in microseconds, id, extended, data, dlc, remote) for each new
        # frame from the host side only (what a bus receives).
        self.tx_callbacks = []
        self._keep_frames = keep_frames is not False
        self._frames = collections.deque(
            maxlen=KEEP_FRAMES if keep_frames is True or keep_frames is False else keep_frames)
        self._logs = collections.deque(maxlen=keep_logs)
        self._changes = collections.deque(maxlen=keep_changes)
        self._seen = 0   # frames kept so far, the newest keep_frames of them in _frames
        self._taken = 0  # of those, handed out by frames()
        self.frames_dropped = 0  # by the host (a burst beyond its bound) or here
        self.tx_count = 0  # frames from the host side so far (an advance stops at a new one)
        # Things due at a virtual time (periodic tasks): each has due_us (None: nothing
        # due) and fire(); an advance stops at each due time and fires it there.
        self.timers = []
        self.logs_dropped = 0
        self.changes_dropped = 0
        # The host problems the answers told, each line once, in the order they came.
        self._problems = {}
        self._next_id = 1
        self._lock = threading.RLock()
        self._stderr = collections.deque(maxlen=20)
        self._process = subprocess.Popen(
            host_command(self.plugins, simulator, call_timeout), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        stderr_thread = threading.Thread(target=_keep_lines, daemon=True,
                                         args=(self._process.stderr, self._stderr))
        stderr_thread.start()
        self._finalizer = weakref.finalize(self, _end_process, self._process, stderr_thread)
        self._lines = _answers.Answers(self._process.stdout.fileno())
        self._write = self._process.stdin.write
        try:
            self._answer(0, start_timeout)  # serve PLUGIN loads it as request 0
        except Exception:
            self.close()
            raise
        self._started = time.monotonic()
        # Whether the host takes frames in the short form (and answers in it).
        self.short_frames = False
        if _answers.BINARY_ANSWERS:
            for form in ("compact", "binary"):  # an older host knows only the second
                try:
                    self.request({"op": "options", "answers": form})
                    self.short_frames = True
                    break
                except (PluginFault, HostTimeout):
                    raise
                except Mp64Error:
                    pass  # a host that only speaks JSON refuses the option
        if not keep_frames:  # only the frames a bus receives
            self.request({"op": "options", "frames": "tx"})
        if record is not None and record is not False:
            databases = [] if record is True else \
                [record] if isinstance(record, (str, os.PathLike)) else list(record)
            self.request({"op": "record",
                          "databases": [os.path.abspath(os.fspath(d)) for d in databases]})
        self.variables = Variables(self)

    # ---- life ----

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the host process (idempotent)."""
        self._finalizer()

    @property
    def time(self):
        """Virtual time in seconds, as of the last answer."""
        return self.time_us / 1e6

    @property
    def alive(self):
        return self._process.poll() is None

    @property
    def pid(self):
        return self._process.pid

    # ---- requests ----

    def request(self, request, error=Mp64Error):
        """Sends one request (a dict without id) and answers its answer; raises
        `error` with the host's text when it refuses."""
        with self._lock:
            if self.realtime:
                self.catch_up()
            number = self._next_id
            self._next_id += 1
            request = dict(request, id=number)
            return self.raw(json.dumps(request, separators=(",", ":")), number, error)

    def raw(self, line, number, error=Mp64Error):
        """Sends a request already written as a JSON line (with "id": number)."""
        with self._lock:
            return self._exchange(line.encode() + b"\n", number, error)

    def _exchange(self, request, number, error):
        """Writes a request's line (bytes, with its newline) and answers its answer;
        the caller holds the lock."""
        if not self._finalizer.alive:  # closed; a process that ended unasked shows below
            raise Mp64Error("the host process has ended" + self._stderr_tail())
        try:
            self._write(request)
        except OSError:
            pass  # it ended: the answer below says how
        answer = self._answer(number, self.timeout)
        following = answer
        while following.get("more"):  # an advance paused at a page of news goes on
            more = self._next_id
            self._next_id += 1
            try:
                self._write(b'{"id":%d,"op":"poll"}\n' % more)
            except OSError:
                pass
            following = self._answer(more, self.timeout)
        if not answer["ok"]:
            if "fault" in answer:
                raise PluginFault(answer["error"], answer["fault"])
            raise error(answer["error"])
        return answer

    def _answer(self, number, timeout):
        try:
            answer = self._lines.read(timeout)
        except HostTimeout:
            self._process.kill()
            self.close()
            raise HostTimeout(f"{self.plugin}: no answer within {timeout} s; the host was "
                              "killed" + self._stderr_tail()) from None
        except EOFError:
            self.close()
            raise Mp64Error("the host process ended" + self._stderr_tail()) from None
        if answer.__class__ is tuple:  # the short form of a plain answer with its news
            got, self.time_us, frames, logs, changes = answer
            if got != number:
                self.close()
                raise Mp64Error(f"an answer to request {got}, not {number}")
            if frames:
                self._take_frames(frames)
            if logs:
                self._take_log_records(logs)
            if changes:
                self._take_changes(changes)
            return {"id": number, "ok": True, "t": self.time_us}
        if "crashed" in answer:
            self._take_logs(answer)  # what the plug-in logged and set before it ended
            self._take_changes([(c["t"], c["name"], c["value"])
                                for c in answer.get("changes", ())])
            self.close()
            if answer.get("end") == "timed_out":
                raise HostTimeout(answer["error"], answer["crashed"])
            raise PluginCrash(answer["error"] + self._stderr_tail(), answer["crashed"])
        if answer.get("id") != number:
            self.close()
            raise Mp64Error(f"an answer to request {answer.get('id')}, not {number}")
        self._take_news(answer)
        if number == 0 and not answer["ok"]:
            raise Mp64Error(answer["error"])
        return answer

    def _stderr_tail(self):
        return "".join(f"\n  {line}" for line in list(self._stderr)[-3:])

    def _take_news(self, answer):
        self.time_us = answer["t"]
        frames = answer.get("frames")
        if frames:
            records = []
            for f in frames:
                data = bytes.fromhex(f["data"])
                # A frame's channel rides above the flags' bits (the short forms have none).
                flags = ((_answers.EXTENDED if f["ext"] else 0) |
                         (_answers.FROM_HOST if f["dir"] == "tx" else 0) |
                         (_answers.REMOTE if f.get("rtr") else 0) | (f.get("channel", 0) << 8))
                records.append((f["t"], f["id"], flags, f.get("dlc", len(data)), data))
            self._take_frames(records, frames)
        self.frames_dropped += answer.get("frames_dropped", 0)
        self.logs_dropped += answer.get("logs_dropped", 0)
        self.changes_dropped += answer.get("changes_dropped", 0)
        self._take_logs(answer)
        changes = answer.get("changes")
        if changes:
            self._take_changes([(c["t"], c["name"], c["value"]) for c in changes])
        for line in answer.get("host_problems", ()):
            self._problems[line] = None

    def _take_frames(self, records, written=None):
        """Frames as (t, id, flags, dlc, data) records (a list); `written`: the same as the
        host wrote them in JSON, for frame_listeners (built here when not given)."""
        if self._keep_frames:  # kept as they came, made Frames when taken
            kept = self._frames
            before = len(kept)
            kept.extend(records)
            if kept.maxlen is not None and before + len(records) > kept.maxlen:
                self._count_kept(before, len(records))
            else:
                self._seen += len(records)
        tx_callbacks = self.tx_callbacks
        callbacks = self.frame_callbacks
        listeners = self.frame_listeners
        if not callbacks and not listeners:  # a bus's answers: only what it receives matters
            for t, can_id, flags, dlc, data in records:
                if flags & _answers.FROM_HOST:
                    self.tx_count += 1
                    for callback in tx_callbacks:
                        callback(t, can_id, flags & _answers.EXTENDED != 0,
                                 data[:dlc] if dlc < 8 else data, dlc,
                                 flags & _answers.REMOTE != 0)
            return
        for i, (t, can_id, flags, dlc, data) in enumerate(records):
            if dlc < 8:
                data = data[:dlc]  # the short form carries 8 bytes
            extended, tx, remote = _FLAGS[flags & 7]
            if tx:
                self.tx_count += 1
                for callback in tx_callbacks:
                    callback(t, can_id, extended, data, dlc, remote)
            for callback in callbacks:
                callback(t, can_id, extended, tx, data, dlc, remote)
            if listeners:
                f = written[i] if written else _as_written(t, can_id, extended, tx, data, dlc,
                                                           remote)
                for listener in listeners:
                    listener(f)

    def _count_kept(self, before, count):
        """After `count` frames went into the kept ones (`before` of them there before):
        those pushed out that frames() never handed out count as dropped."""
        maxlen = self._frames.maxlen
        pushed_out = 0 if maxlen is None else before + count - maxlen
        if pushed_out > 0:
            oldest = self._seen - before  # the number of the oldest frame kept before
            self.frames_dropped += max(0, oldest + pushed_out - max(self._taken, oldest))
        self._seen += count

    def _take_logs(self, answer):
        self._take_log_records(
            [(entry["t"], entry["log"], entry["level"], entry["text"], entry.get("file"),
              entry.get("function"), entry.get("line")) for entry in answer.get("logs", ())])

    def _take_log_records(self, records):
        """Log lines as (t in microseconds, log, level, text, file, function, line), a list;
        kept as they are, made LogLines when taken."""
        self.logs_dropped += _keep(self._logs, records)

    def _take_changes(self, records):
        """Variables' changes as (t in microseconds, name, value), a list; kept as they
        are, made VariableChanges when taken."""
        self.changes_dropped += _keep(self._changes, records)

    def follow_wall_clock(self):
        """From now on virtual time follows the wall clock, going on from where it is."""
        with self._lock:
            self._started = time.monotonic() - self.time_us / 1e6
            self.realtime = True

    def wall_time_us(self):
        """realtime: the virtual time the wall clock has reached."""
        return int((time.monotonic() - self._started) * 1e6)

    def catch_up(self, until_frame=False):
        """realtime: lets virtual time catch up with the wall clock (with until_frame,
        stopping at the first frame from the host side)."""
        behind = self.wall_time_us() - self.time_us
        if behind > 0:
            self.advance_us(behind, until_frame)

    def next_due_us(self):
        """The earliest virtual time a timer is due at, or None."""
        dues = [t.due_us for t in self.timers if t.due_us is not None]
        return min(dues) if dues else None

    def advance_us(self, us, until_frame=False):
        """Lets `us` microseconds of virtual time pass, firing the timers due on the way;
        with until_frame, stops at the first frame from the host side."""
        flag = ',"until_frame":true' if until_frame else ""
        with self._lock:
            end = self.time_us + max(0, us)
            seen = self.tx_count
            asked = False
            while True:
                for timer in list(self.timers):
                    if timer.due_us is not None and timer.due_us <= self.time_us:
                        timer.fire()  # sends, and moves due_us on (or to None)
                if until_frame and self.tx_count != seen or asked and self.time_us >= end:
                    return
                due = self.next_due_us()
                stop = end if due is None else min(end, due)
                self.line_request("advance", f'"us":{stop - self.time_us}{flag}', catch_up=False)
                asked = True
                if until_frame and self.tx_count != seen:
                    return

    def line_request(self, op, members, catch_up=True):
        """A request written by hand for speed: `members` is the JSON text after "op"."""
        with self._lock:
            if catch_up and self.realtime:
                self.catch_up()
            number = self._next_id
            self._next_id += 1
            return self.raw(f'{{"id":{number},"op":"{op}",{members}}}', number)

    def frame_request(self, op, can_id, extended, data, dlc, remote, catch_up=True, channel=0):
        """send ("s") or receive ("r") of one frame, written in the short form when the
        host reads it (identifier, dlc and data checked there either way)."""
        if self.short_frames and 0 <= can_id <= 0x1FFFFFFF and 0 <= dlc <= 15 and \
                len(data) <= 8 and not channel:
            with self._lock:
                if catch_up and self.realtime:
                    self.catch_up()
                number = self._next_id
                self._next_id = number + 1
                flags = (1 if extended else 0) | (4 if remote else 0)
                return self._exchange(b"\x01%s %d %x %d %d %s\n" % (
                    _SHORT_OPS[op], number, can_id, flags, dlc, hexlify(bytes(data))), number,
                    Mp64Error)
        frame = {"id": can_id, "ext": bool(extended), "data": bytes(data).hex()}
        if dlc != len(data):
            frame["dlc"] = dlc
        if remote:
            frame["rtr"] = True
        if channel:
            frame["channel"] = channel
        return self.line_request("send" if op == "s" else "receive",
                                 '"frame":' + json.dumps(frame, separators=(",", ":")), catch_up)

    # ---- what a user does ----

    def info(self):
        """The plug-in's abilities: variables, functions, shortcuts, frame callbacks,
        and the problems the host found: registration problems and host_problems."""
        answer = self.request({"op": "info"})
        for line in answer["host_problems"]:
            self._problems[line] = None
        return {k: v for k, v in answer.items() if k not in ("id", "ok", "t")}

    def host_problems(self):
        """The session's host problems, as every route words them (a call of the host's
        entries it does not expect, a value that does not fit its signal): each line
        once, in the order they came; after the host ended, those it told before."""
        if self.alive:
            with self._lock:
                if self._finalizer.alive:
                    return list(self.info()["host_problems"])
        return list(self._problems)

    def press(self, keys):
        """Calls the shortcut callbacks registered for keys ("Ctrl+R")."""
        self.request({"op": "press", "keys": keys})

    def call(self, function, *args):
        """Calls a custom function; arguments as for `host-simulator call`."""
        words = [a if isinstance(a, str) else str(a) for a in args]
        return self.request({"op": "call", "function": function, "args": words})["result"]

    def send(self, can_id, data=b"", *, extended=None, channel=0):
        """Transmits a frame from the host side, through the plug-in's pre-transmit callbacks
        (on `channel`, 0 the first)."""
        self.request({"op": "send", "frame": _frame_json(can_id, data, extended, channel)})

    def receive(self, can_id, data=b"", *, extended=None, channel=0):
        """A frame from another node, delivered now to the plug-in's receive callbacks (on
        `channel`, 0 the first)."""
        self.request({"op": "receive", "frame": _frame_json(can_id, data, extended, channel)})

    def advance(self, seconds):
        """Lets virtual time pass."""
        self.advance_us(max(0, round(seconds * 1e6)))

    def replay(self, path):
        """Plays a recording (candump log, ASC or BLF) back from now on, as frames from other
        nodes, each on its recorded channel."""
        self.request({"op": "replay", "path": os.fspath(path)})

    def validate(self, **options):
        """Runs the validation checks (seed, strict, iterations, timeout, include,
        exclude); answers {"passed": n, "failed": m, "report": {...}}."""
        with self._lock:
            saved, self.timeout = self.timeout, max(self.timeout, 3600.0)
            try:
                answer = self.request(dict(options, op="validate"))
            finally:
                self.timeout = saved
        return {k: answer[k] for k in ("passed", "failed", "report")}

    def write_report(self, path):
        """Writes the session (recorded since the start: Host(..., record=...)) as
        one HTML page, as `host-simulator run --report` does: frames decoded,
        logs, variable changes and a plot per signal and integer variable."""
        self.request({"op": "report", "path": os.path.abspath(os.fspath(path))})

    def frames(self):
        """The frames that went over the bus since the last call, oldest first (the
        newest keep_frames of them; after the host ended: those it sent before).
        mp64::Simulator calls this take_frames()."""
        if self.alive:
            self.poll()
        frames = self._kept_since(self._taken)
        self._taken = self._seen
        return frames

    def mark(self):
        """A point in the frames, for frames_since: how many went by so far."""
        if self.alive:
            self.poll()
        return self._seen

    def frames_since(self, mark, id=None):  # pylint: disable=redefined-builtin
        """The frames after mark (of the newest keep_frames), all of them or those with
        this identifier (of either kind); frames() is not affected."""
        if self.alive:
            self.poll()
        frames = self._kept_since(mark)
        return frames if id is None else [f for f in frames if f.id == id]

    def _kept_since(self, mark):
        first = self._seen - len(self._frames)  # the number of the oldest kept frame
        frames = []
        for t, can_id, flags, dlc, data in itertools.islice(self._frames, max(0, mark - first),
                                                            None):
            extended, tx, remote = _FLAGS[flags & 7]
            frames.append(Frame(t / 1e6, can_id, extended, data[:dlc] if dlc < 8 else data,
                                "tx" if tx else "rx", dlc, remote, flags >> 8))
        return frames

    def logs(self):
        """The application and test log lines since the last call (the newest keep_logs;
        after the host ended: those written before, a crash's last lines included)."""
        if self.alive:
            self.poll()
        logs = [LogLine(t / 1e6, log, level, text, file, function, line)
                for t, log, level, text, file, function, line in self._logs]
        self._logs.clear()
        return logs

    def changes(self):
        """The system variables' changes since the last call, oldest first, as
        VariableChange(time, name, value) (the newest keep_changes; after the host
        ended: those made before)."""
        if self.alive:
            self.poll()
        changes = [VariableChange(t / 1e6, name, value) for t, name, value in self._changes]
        self._changes.clear()
        return changes

    def poll(self):
        self.request({"op": "poll"})


# The short request's op letters.
_SHORT_OPS = {"r": b"r", "s": b"s"}

# A record's flags as (extended, from the host side, remote).
_FLAGS = [(bool(f & _answers.EXTENDED), bool(f & _answers.FROM_HOST), bool(f & _answers.REMOTE))
          for f in range(8)]


def _keep(kept, records):
    """Adds the records to a bounded deque; answers how many went, oldest first."""
    pushed_out = 0 if kept.maxlen is None else len(kept) + len(records) - kept.maxlen
    kept.extend(records)
    return max(0, pushed_out)


def _as_written(t, can_id, extended, tx, data, dlc, remote):
    """A frame as the host writes it in JSON."""
    f = {"t": t, "id": can_id, "ext": extended, "dir": "tx" if tx else "rx", "data": data.hex()}
    if dlc != len(data):
        f["dlc"] = dlc
    if remote:
        f["rtr"] = True
    return f


def _frame_json(can_id, data, extended, channel=0):
    frame = {"id": can_id, "data": bytes(data).hex()}
    if extended is not None:
        frame["ext"] = bool(extended)
    if channel:
        frame["channel"] = channel
    return frame
