"""The answers of a `host-simulator serve` process: JSON lines, and the short form
of a plain answer with frames that the Host asks for (see binary_answer.h beside
serve): 0x01, id, time, frame count, then one fixed record a frame.

After a request the reader polls for the answer for up to SPIN_SECONDS before it
sleeps in poll: waking a sleeping process takes an idle processor tens of
microseconds. A poll that runs out turns polling off for the next answers, twice as
many each time it happens again and half as many after each poll that caught its
answer, and only a pending request ever polls, so an idle session costs no
processor time."""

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
# Whether a Host asks serve for the short form of plain answers.
BINARY_ANSWERS = True

_HEAD = struct.Struct("<BQqI")  # 0x01, id, t (microseconds), frame count
FRAME = struct.Struct("<qIBB8s")  # t, identifier, flags, dlc, data (8 bytes)
EXTENDED, FROM_HOST, REMOTE = 1, 2, 4


class Answers:
    """Answers from a pipe: a dict for a JSON line, a tuple (id, t, frames) for the
    short form, frames as FRAME tuples; each wait bounded by a time-out."""

    def __init__(self, fd):
        self._fd = fd
        os.set_blocking(fd, False)
        self._buffer = b""
        self._poll = select.poll()
        self._poll.register(fd, select.POLLIN)
        self._skip = 0  # answers to wait for asleep before polling again
        self._backoff = 1

    def read(self, timeout):
        deadline = None
        while True:
            answer = self._take()
            if answer is not None:
                return answer
            if deadline is None:
                deadline = time.monotonic() + timeout
            self._wait(deadline, timeout)
            try:
                chunk = os.read(self._fd, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                raise EOFError
            self._buffer += chunk

    def _take(self):
        buffer = self._buffer
        if not buffer:
            return None
        if buffer[0] == 1:
            if len(buffer) < _HEAD.size:
                return None
            _, number, t, count = _HEAD.unpack_from(buffer)
            end = _HEAD.size + count * FRAME.size
            if len(buffer) < end:
                return None
            self._buffer = buffer[end:]
            return number, t, list(FRAME.iter_unpack(buffer[_HEAD.size:end])) if count else ()
        end = buffer.find(b"\n")
        if end < 0:
            return None
        self._buffer = buffer[end + 1:]
        return json.loads(buffer[:end])

    def _wait(self, deadline, timeout):
        poll = self._poll.poll
        if self._skip > 0:
            self._skip -= 1
        elif SPIN_SECONDS > 0:
            end = time.perf_counter() + SPIN_SECONDS
            while not poll(0):
                if time.perf_counter() >= end:
                    # Too slow to catch by polling (a long request, a crowded processor):
                    # sleep at once for the next 1, 2, 4 ... up to MAX_SKIP answers.
                    self._skip = self._backoff
                    self._backoff = min(2 * self._backoff, MAX_SKIP)
                    break
            else:
                self._backoff = max(1, self._backoff // 2)
                return
        left = deadline - time.monotonic()
        if left <= 0 or not poll(left * 1000):
            raise HostTimeout(f"no answer within {timeout} s")
