"""The answers of a `host-simulator serve` process: JSON lines, and the short forms
of a plain answer that the Host asks for (see binary_answer.h beside serve):
0x01, id, time, frame count, then one fixed record a frame; or 0x02, id, time,
the counts of frames, log lines and variables' changes, then their records.

After a request the reader polls for the answer without waiting, for up to
SPIN_SECONDS, before it sleeps in poll (so an answer that is quick is read as soon
as it is there): waking a sleeping process takes an idle processor tens of
microseconds. A poll that runs out turns
polling off for the next answers, twice as many each time it happens again and half
as many after each poll that caught its answer, and only a pending request ever
polls, so an idle session costs no processor time."""

import json
import os
import select
import struct
import time

from .process import HostTimeout

# Seconds to poll for an answer before sleeping (0: sleep at once).
SPIN_SECONDS = 200e-6
# After a poll that ran out, how many answers at most are waited for asleep at once.
MAX_SKIP = 256
# Whether a Host asks serve for the short forms of plain answers.
BINARY_ANSWERS = True

_HEAD = struct.Struct("<BQqI")  # 0x01, id, t (microseconds), frame count
_COMPACT = struct.Struct("<BQqIII")  # 0x02, id, t, frame, log line and change counts
FRAME = struct.Struct("<qIBB8s")  # t, identifier, flags, dlc, data (8 bytes)
# t, log (0 app, 1 test), level, line, byte counts of text, file and function
_LOG = struct.Struct("<qBiiIII")
# t, kind (0 integer, 1 text), integer value, byte counts of name and text value
_CHANGE = struct.Struct("<qBiII")
EXTENDED, FROM_HOST, REMOTE = 1, 2, 4
_LOG_KINDS = ("app", "test")


class Answers:
    """Answers from a pipe: a dict for a JSON line, a tuple (id, t, frames, logs,
    changes) for a short form: frames as FRAME tuples, log lines as (t, log, level,
    text, file, function, line) (file, function and line None for a line without
    them), changes as (t, name, value); each wait bounded by a time-out."""

    def __init__(self, fd):
        self._fd = fd
        os.set_blocking(fd, False)
        self._buffer = b""
        self._poll = select.poll()
        self._poll.register(fd, select.POLLIN)
        self._skip = 0  # answers to wait for asleep before polling again
        self._backoff = 1
        self._names = {}  # the variables' names as bytes, decoded once

    def read(self, timeout):
        spin = True
        if not self._buffer and not self._skip and SPIN_SECONDS > 0:
            # The usual case: nothing left over, the answer is on its way.
            chunk = self._spin()
            if chunk is None:
                spin = False  # missed: this answer is waited for asleep
            elif not chunk:
                raise EOFError
            else:
                self._buffer = chunk
        deadline = None
        while True:
            if self._buffer:
                answer = self._take()
                if answer is not None:
                    return answer
            if deadline is None:
                deadline = time.monotonic() + timeout
            chunk = self._receive(deadline, timeout, spin)
            spin = True
            if not chunk:
                raise EOFError
            self._buffer += chunk

    def _take(self):
        buffer = self._buffer
        if not buffer:
            return None
        lead = buffer[0]
        if lead == 1:
            if len(buffer) < _HEAD.size:
                return None
            _, number, t, count = _HEAD.unpack_from(buffer)
            end = _HEAD.size + count * FRAME.size
            if len(buffer) < end:
                return None
            self._buffer = buffer[end:]
            return (number, t, list(FRAME.iter_unpack(buffer[_HEAD.size:end])) if count else (),
                    (), ())
        if lead == 2:
            return self._take_compact(buffer)
        end = buffer.find(b"\n")
        if end < 0:
            return None
        self._buffer = buffer[end + 1:]
        return json.loads(buffer[:end])

    def _take_compact(self, buffer):
        """The compact answer at the start of the buffer, or None until all of it came."""
        size = len(buffer)
        if size < _COMPACT.size:
            return None
        _, number, t, frame_count, log_count, change_count = _COMPACT.unpack_from(buffer)
        at = _COMPACT.size + frame_count * FRAME.size
        if size < at:
            return None
        frames = list(FRAME.iter_unpack(buffer[_COMPACT.size:at])) if frame_count else ()
        logs = []
        for _ in range(log_count):
            if size < at + _LOG.size:
                return None
            log_t, kind, level, line, text_size, file_size, function_size = \
                _LOG.unpack_from(buffer, at)
            text = at + _LOG.size
            file = text + text_size
            function = file + file_size
            at = function + function_size
            if size < at:
                return None
            if file_size:
                logs.append((log_t, _LOG_KINDS[kind & 1], level, _text(buffer[text:file]),
                             _text(buffer[file:function]), _text(buffer[function:at]), line))
            else:
                logs.append((log_t, _LOG_KINDS[kind & 1], level, _text(buffer[text:file]),
                             None, None, None))
        changes = []
        names = self._names
        for _ in range(change_count):
            if size < at + _CHANGE.size:
                return None
            change_t, kind, integer, name_size, text_size = _CHANGE.unpack_from(buffer, at)
            name = at + _CHANGE.size
            value = name + name_size
            at = value + text_size
            if size < at:
                return None
            raw = buffer[name:value]
            decoded = names.get(raw)
            if decoded is None:
                decoded = names[raw] = _text(raw)
            changes.append((change_t, decoded, _text(buffer[value:at]) if kind else integer))
        self._buffer = buffer[at:]
        return number, t, frames, logs, changes

    def _spin(self):
        """The next bytes of the pipe (b"" at its end) if they come within SPIN_SECONDS,
        else None. It asks poll without waiting: cheaper than a read that fails, so the
        answer is caught sooner."""
        ready = self._poll.poll
        if not ready(0):
            end = time.perf_counter() + SPIN_SECONDS
            while not ready(0):
                if time.perf_counter() >= end:
                    # Too slow to catch by polling (a long request, a crowded processor):
                    # sleep at once for the next 1, 2, 4 ... up to MAX_SKIP answers.
                    self._skip = self._backoff
                    self._backoff = min(2 * self._backoff, MAX_SKIP)
                    return None
        self._backoff = max(1, self._backoff >> 1)
        try:
            return os.read(self._fd, 1 << 16)
        except BlockingIOError:
            return None

    def _receive(self, deadline, timeout, spin=True):
        """The next bytes of the pipe (b"" at its end): caught by polling for a while
        (unless polling missed lately, or `spin` is False), else after a sleep in poll."""
        if self._skip > 0:
            self._skip -= 1
        elif spin and SPIN_SECONDS > 0:
            chunk = self._spin()
            if chunk is not None:
                return chunk
        fd = self._fd
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not self._poll.poll(left * 1000):
                raise HostTimeout(f"no answer within {timeout} s")
            try:
                return os.read(fd, 1 << 16)
            except BlockingIOError:
                continue


def _text(raw):
    """A text of the plug-in's (UTF-8; bytes beyond it as the JSON answer has them)."""
    return raw.decode("utf-8", "replace")
