"""The python-can interface "mp64": a plug-in in the simulated host, seen as a CAN bus.

    bus = can.Bus(interface="mp64", channel="build/Pulse.mp64")

bus.send(msg) is a frame from another node: the plug-in's receive callbacks see
it. bus.recv(timeout) answers the next frame the host side puts on the bus (the
plug-in's own, or Host.send), letting virtual time run up to `timeout` seconds
(None: up to `horizon` seconds). msg.timestamp is virtual time in seconds.

Time: with realtime=True virtual time follows the wall clock and recv waits for
real; with realtime=False it moves only as recv's time-outs (and bus.host) ask,
and a can.Notifier only listens (its reader waits for what your bus.host.advance
or send brings, never moving time itself). Its listeners get a call's frames in
the Notifier's thread, a moment after the call returns: bus.wait_for_listeners()
waits until they have had every message the bus holds.
Unset, it is virtual until the bus is read the way a live bus is: a can.Notifier
attached to it, or python-can's command-line programs (can.logger, can.player,
can.viewer) opening it; from then on it follows the wall clock. Waiting costs no
CPU either way: a wall-clock wait asks the host to catch up now and then (more
seldom the longer nothing happens, at most MAX_PAUSE apart) and wakes at once
when an answer comes in.
"""

import collections
import inspect
import os
import sys
import threading
import time
import weakref

import can

from .host import Host, Mp64Error

# How many received messages wait for recv before the oldest are dropped.
RECEIVE_QUEUE = 100000

# A wall-clock wait asks the host to catch up MIN_PAUSE after a frame, then twice
# as long each time nothing came, up to MAX_PAUSE (seconds): a plug-in's own frame
# reaches recv at most that late; its timestamp is exact.
MIN_PAUSE = 0.001
MAX_PAUSE = 0.05

# python-can's command-line programs, run as `python3 -m can.logger` or `can_logger`.
_TOOLS = ("logger", "player", "viewer", "bridge")


def _as_bool(name, value):
    """A flag given as a bool, or as text from a configuration file or CAN_* variable."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int) and value in (0, 1):
        return bool(value)
    text = str(value).strip().lower()
    if text in ("1", "true", "yes", "on"):
        return True
    if text in ("0", "false", "no", "off"):
        return False
    raise ValueError(f"{name}: expected True or False, got {value!r}")


def _as_number(name, value, kind=float):
    try:
        number = kind(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: expected a number, got {value!r}") from None
    if number < 0:
        raise ValueError(f"{name}: must not be negative, got {value!r}")
    return number


def _opened_by_a_tool():
    """Whether this process is one of python-can's command-line programs."""
    program = os.path.normpath(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    folder, name = os.path.split(program)
    stem = os.path.splitext(name)[0]
    return (os.path.basename(folder) == "can" and stem in _TOOLS) or \
        stem in tuple("can_" + tool for tool in _TOOLS)


def _on_notifier_thread():
    """Whether a can.Notifier's reader thread is the caller (named after it)."""
    name = threading.current_thread().name
    return name.startswith("can.notifier") or name.startswith("Notifier for bus")


_MAIN_THREAD = threading.main_thread().ident

# can.Message's leading parameters in order: a message is made positionally, which costs
# half as much as by keywords, where this python-can has them so (keywords otherwise).
_MESSAGE_ORDER = ("timestamp", "arbitration_id", "is_extended_id", "is_remote_frame",
                  "is_error_frame", "channel", "dlc", "data", "is_fd", "is_rx")
try:
    _POSITIONAL = tuple(inspect.signature(can.Message).parameters)[:10] == _MESSAGE_ORDER
except (TypeError, ValueError):
    _POSITIONAL = False


def _receiver(queue, counts, arrived, channel):
    """The bus's listener of frames from the host side; it holds no reference to the
    bus, so a bus nobody holds is freed at once, and its host process ends with it."""
    message = can.Message
    append = queue.append
    maxlen = queue.maxlen

    def on_frame(t, can_id, extended, data, dlc, remote):
        if len(queue) == maxlen:
            counts[0] += 1
        if _POSITIONAL:
            append(message(t / 1e6, can_id, extended, remote, False, channel, dlc, data,
                           False, True))
        else:
            append(message(timestamp=t / 1e6, arbitration_id=can_id, is_extended_id=extended,
                           is_remote_frame=remote, dlc=dlc, data=data, channel=channel,
                           is_rx=True))
        if not arrived.is_set():  # set() takes a lock even when it has nothing to do
            arrived.set()
    return on_frame


class Mp64Bus(can.BusABC):
    """Keyword arguments (as values or as text from a configuration file):
    realtime (True, False, or unset: see the module), simulator, timeout (of each
    request to the host, seconds), horizon (how far recv(None) lets virtual time
    run), queue (how many messages wait for recv; beyond it the oldest go, counted
    in `dropped`), keep_frames (how many frames bus.host.frames() keeps; False:
    none), message_channel (the channel received messages carry, 0 unless given)."""

    def __init__(self, channel, can_filters=None, realtime=None, simulator=None,
                 timeout=30.0, horizon=60.0, queue=RECEIVE_QUEUE, keep_frames=True,
                 message_channel=0, **kwargs):
        realtime = None if realtime in ("", "auto") else _as_bool("realtime", realtime)
        horizon = _as_number("horizon", horizon)
        timeout = _as_number("timeout", timeout)
        queue = _as_number("queue", queue, int)
        if isinstance(keep_frames, str):  # a count, or a flag (True: the default count)
            try:
                keep_frames = _as_number("keep_frames", keep_frames, int)
            except ValueError:
                keep_frames = _as_bool("keep_frames", keep_frames)
        if isinstance(message_channel, str) and message_channel.isdigit():
            message_channel = int(message_channel)
        if channel is None:
            raise can.CanInitializationError("the channel names the plug-in (.mp64) to load")
        # Several plug-ins in one host: a list, or their paths joined by os.pathsep.
        plugins = channel.split(os.pathsep) if isinstance(channel, str) else channel
        if not isinstance(plugins, (str, os.PathLike)) and len(plugins) == 1:
            plugins = plugins[0]
        self._auto_time = realtime is None
        try:
            self.host = Host(plugins, simulator=simulator,
                             realtime=realtime or (self._auto_time and _opened_by_a_tool()),
                             timeout=timeout, keep_frames=keep_frames)
        except (OSError, Mp64Error) as error:
            why = error.strerror if isinstance(error, OSError) and error.strerror else error
            raise can.CanInitializationError(f"mp64: cannot open {channel}: {why}") from error
        self.channel = channel
        self.message_channel = message_channel
        self.channel_info = f"mp64 simulated host: {channel}"
        self.horizon = horizon
        self._queue = collections.deque(maxlen=queue)
        self._counts = [0]
        self._arrived = threading.Event()
        self.host.tx_callbacks.append(
            _receiver(self._queue, self._counts, self._arrived, message_channel))
        self._closed = False
        # What a can.Notifier's reader has taken: wait_for_listeners waits on it.
        self._listening = threading.Condition()
        self._handing = False  # a message recv gave the reader is with its listeners
        self._reader = None  # the Notifier's reader thread, once it has called recv
        self._notified = False  # a Notifier attached (it asks fileno first)
        super().__init__(channel, can_filters=can_filters, **kwargs)

    def host_problems(self):
        """The host problems of the plug-in's session, as mp64.Host.host_problems()
        words them (also after shutdown: those told until then)."""
        return self.host.host_problems()

    @property
    def dropped(self):
        """How many received messages the queue let go, oldest first."""
        return self._counts[0]

    def fileno(self):
        """A Notifier asks this when it attaches: an unset time mode turns to the wall
        clock. There is no descriptor to wait on; the Notifier reads in a thread."""
        self._notified = True
        if self._auto_time and not self.host.realtime:
            self.host.follow_wall_clock()
        raise NotImplementedError("the mp64 bus is read with recv")

    def _check_open(self):
        if self._closed:
            raise can.CanOperationError("the mp64 bus is shut down")

    def send(self, msg, timeout=None):
        """A frame from another node, delivered to the plug-in's receive callbacks now."""
        self._check_open()
        if msg.is_fd or msg.is_error_frame:
            raise can.CanOperationError("the simulated bus carries classic CAN data frames only")
        if len(msg.data) > 8:
            raise can.CanOperationError(
                f"a classic CAN frame carries at most 8 bytes, not {len(msg.data)}")
        self.host.frame_request("r", msg.arbitration_id, msg.is_extended_id, msg.data, msg.dlc,
                                msg.is_remote_frame)

    def _next_match(self):
        while self._queue:
            msg = self._queue.popleft()
            if self._matches_filters(msg):
                return msg
        return None

    def _next_for_reader(self):
        """_next_match for a Notifier's reader: taking a message and marking it as being
        with the listeners is one step for wait_for_listeners."""
        with self._listening:
            msg = self._next_match()
            self._handing = msg is not None
            if msg is None:
                self._listening.notify_all()
            return msg

    def wait_for_listeners(self, timeout=30.0):
        """Waits until the listeners of the can.Notifier reading this bus have had every
        message the bus holds now: all a send, bus.host.advance, press or set brought,
        since those put their frames in before returning. Raises can.CanOperationError
        when no Notifier reads the bus, or its listeners are not done within `timeout`
        wall seconds (a Notifier given an asyncio loop hands messages on to the loop,
        which may call the listeners later)."""
        self._check_open()
        if self._reader is None and not self._notified:
            raise can.CanOperationError("wait_for_listeners: no can.Notifier reads this bus")
        end = time.monotonic() + timeout
        with self._listening:
            while self._handing or self._queue or self._reader is None:
                if self._reader is not None and not self._reader.is_alive():
                    raise can.CanOperationError(
                        "wait_for_listeners: the can.Notifier reading this bus has stopped")
                left = end - time.monotonic()
                if left <= 0:
                    raise can.CanOperationError(
                        f"wait_for_listeners: the listeners did not take the bus's messages "
                        f"within {timeout} s")
                self._listening.wait(min(left, 0.1))

    def recv(self, timeout=None):
        # The main thread is never a Notifier's (and is asked for most).
        reader = threading.get_ident() != _MAIN_THREAD and _on_notifier_thread()
        if reader:
            self._reader = threading.current_thread()
        if self._closed:
            if reader:  # a Notifier left running ends quietly when stopped
                with self._listening:
                    self._handing = False
                    self._listening.notify_all()
                time.sleep(1.0 if timeout is None else min(timeout, 1.0))
                return None
            self._check_open()
        if reader:
            return self._recv_for_reader(timeout)
        msg = self._next_match()
        if msg is not None:
            return msg
        try:
            if self.host.realtime:
                return self._recv_realtime(timeout)
            wait = self.horizon if timeout is None else max(0.0, timeout)
            deadline = self.host.time_us + round(wait * 1e6)
            while msg is None and self.host.time_us < deadline:
                self.host.advance_us(deadline - self.host.time_us, until_frame=True)
                msg = self._next_match()
            return msg
        except Mp64Error:
            if self._closed:  # shut down by another thread during the wait
                return None
            raise

    def _recv_for_reader(self, timeout):
        """recv in a Notifier's reader thread: the message it took last is with the
        listeners no more, since the reader calls them before it reads again."""
        msg = self._next_for_reader()
        if msg is not None:
            return msg
        try:
            if self.host.realtime:
                return self._recv_realtime(timeout, self._next_for_reader)
            return self._recv_listening(timeout)
        except Mp64Error:
            if self._closed:  # shut down by another thread during the wait
                return None
            raise

    def _recv_realtime(self, timeout, next_match=None):
        next_match = next_match or self._next_match
        end = None if timeout is None else time.monotonic() + timeout
        pause = MIN_PAUSE
        while True:
            self._arrived.clear()
            self.host.catch_up(until_frame=True)
            msg = next_match()
            if msg is not None:
                return msg
            now = time.monotonic()
            if end is not None and now >= end:
                return None
            wait = pause if end is None else min(pause, end - now)
            due = self.host.next_due_us()
            if due is not None:
                wait = min(wait, max(0.0, (due - self.host.wall_time_us()) / 1e6))
            if self._arrived.wait(wait) or self._closed:
                pause = MIN_PAUSE
            else:
                pause = min(pause * 2, MAX_PAUSE)
            if self._closed:
                return None

    def _recv_listening(self, timeout):
        """A Notifier on a virtual-time bus listens without moving time: what other
        threads' requests bring (bus.host.advance, send), up to `timeout` wall seconds."""
        end = None if timeout is None else time.monotonic() + timeout
        while True:
            self._arrived.clear()
            msg = self._next_for_reader()
            if msg is not None or self._closed:
                return msg
            left = None if end is None else end - time.monotonic()
            if left is not None and left <= 0:
                return None
            self._arrived.wait(left)

    def _recv_internal(self, timeout):
        return self.recv(timeout), True

    def _send_periodic_internal(self, msgs, period, duration=None):
        """A periodic task in virtual time: its frames go out as virtual time passes,
        whatever moves it (recv, bus.host.advance, a wall-clock wait). On a bus that
        follows the wall clock from the start, python-can's own thread sends them."""
        self._check_open()
        if self.host.realtime:
            return super()._send_periodic_internal(msgs, period, duration)
        return VirtualCyclicTask(self.host, msgs, period, duration)

    def shutdown(self):
        if self._closed:
            return
        super().shutdown()
        self._closed = True
        self._arrived.set()  # a wall-clock wait ends now
        self.host.close()


class VirtualCyclicTask(can.broadcastmanager.LimitedDurationCyclicSendTaskABC,
                        can.broadcastmanager.ModifiableCyclicTaskABC,
                        can.broadcastmanager.RestartableCyclicTaskABC):
    """send_periodic on an mp64 bus: the messages go out in turn, one each `period`
    virtual seconds from now, for `duration` virtual seconds (None: until stopped).
    It holds its host weakly: a dropped bus still ends."""

    def __init__(self, host, messages, period, duration):
        super().__init__(messages, period, duration)
        if not period > 0:
            raise ValueError(f"period must be above 0, got {period}")
        self._host = weakref.ref(host)
        self._period_us = max(1, round(period * 1e6))
        self.due_us = None
        self.start()

    def start(self):
        host = self._host()
        if host is None or self.due_us is not None:
            return
        self._index = 0
        self.due_us = host.time_us
        self._end_us = None if self.duration is None else host.time_us + round(
            self.duration * 1e6)
        host.timers.append(self)

    def fire(self):
        host = self._host()
        if host is None or self.due_us is None:
            return
        if self._end_us is not None and self.due_us >= self._end_us:
            self.stop()
            return
        message = self.messages[self._index]
        self._index = (self._index + 1) % len(self.messages)
        self.due_us += self._period_us
        host.frame_request("r", message.arbitration_id, message.is_extended_id, message.data,
                           message.dlc, message.is_remote_frame, catch_up=False)

    def stop(self):
        self.due_us = None
        host = self._host()
        if host is not None and self in host.timers:
            host.timers.remove(self)
