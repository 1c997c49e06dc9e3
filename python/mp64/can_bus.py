"""The python-can interface "mp64": a plug-in in the simulated host, seen as a CAN bus.

    bus = can.Bus(interface="mp64", channel="build/Pulse.mp64")

bus.send(msg) is a frame from another node: the plug-in's receive callbacks see
it. bus.recv(timeout) answers the next frame the host side puts on the bus (the
plug-in's own, or Host.send), letting virtual time run up to `timeout` seconds
(None: up to `horizon` seconds). msg.timestamp is virtual time in seconds.
With realtime=True virtual time follows the wall clock, and recv waits for real.
"""

import collections
import time

import can

from .host import Host


# How many received messages wait for recv before the oldest are dropped.
RECEIVE_QUEUE = 100000


class Mp64Bus(can.BusABC):
    """Keyword arguments: realtime, simulator, timeout (of each request to the
    host, seconds), horizon (how far recv(None) lets virtual time run), queue (how
    many messages wait for recv; beyond it the oldest go, counted in `dropped`),
    keep_frames (how many frames bus.host.frames() keeps)."""

    def __init__(self, channel, can_filters=None, realtime=False, simulator=None,
                 timeout=30.0, horizon=60.0, queue=RECEIVE_QUEUE, keep_frames=True, **kwargs):
        self.host = Host(channel, simulator=simulator, realtime=realtime, timeout=timeout,
                         keep_frames=keep_frames)
        self.channel = channel
        self.channel_info = f"mp64 simulated host: {channel}"
        self.horizon = horizon
        self._queue = collections.deque(maxlen=queue)
        self.dropped = 0
        self.host.frame_listeners.append(self._on_frame)
        super().__init__(channel, can_filters=can_filters, **kwargs)

    def _on_frame(self, f):
        if f["dir"] == "tx":
            if len(self._queue) == self._queue.maxlen:
                self.dropped += 1
            self._queue.append(can.Message(
                timestamp=f["t"] / 1e6, arbitration_id=f["id"], is_extended_id=f["ext"],
                is_remote_frame=f.get("rtr", False), dlc=f.get("dlc"),
                data=bytes.fromhex(f["data"]), channel=self.channel, is_rx=True))

    def send(self, msg, timeout=None):
        """A frame from another node, delivered to the plug-in's receive callbacks now."""
        if msg.is_fd or msg.is_error_frame:
            raise can.CanOperationError("the simulated bus carries classic CAN data frames only")
        extra = ""
        if msg.dlc != len(msg.data):
            extra += f',"dlc":{msg.dlc}'
        if msg.is_remote_frame:
            extra += ',"rtr":true'
        self.host.line_request(
            "receive", f'"frame":{{"id":{msg.arbitration_id},'
            f'"ext":{"true" if msg.is_extended_id else "false"},'
            f'"data":"{bytes(msg.data).hex()}"{extra}}}')

    def _next_match(self):
        while self._queue:
            msg = self._queue.popleft()
            if self._matches_filters(msg):
                return msg
        return None

    def recv(self, timeout=None):
        msg = self._next_match()
        if msg is not None:
            return msg
        if self.host.realtime:
            return self._recv_realtime(timeout)
        wait = self.horizon if timeout is None else max(0.0, timeout)
        deadline = self.host.time_us + round(wait * 1e6)
        while msg is None and self.host.time_us < deadline:
            self.host.advance_us(deadline - self.host.time_us, until_frame=True)
            msg = self._next_match()
        return msg

    def _recv_realtime(self, timeout):
        end = None if timeout is None else time.monotonic() + timeout
        while True:
            self.host.catch_up(until_frame=True)
            msg = self._next_match()
            if msg is not None:
                return msg
            left = 0.002 if end is None else end - time.monotonic()
            if left <= 0:
                return None
            time.sleep(min(0.002, left))

    def _recv_internal(self, timeout):
        return self.recv(timeout), True

    def shutdown(self):
        super().shutdown()
        self.host.close()
