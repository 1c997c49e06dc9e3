"""The client's side of a fleet: the cluster (a local one, or a scheduler's),
one task per recording sent as earlier ones finish, summaries kept as they
stream in, a progress line on a terminal."""

import hashlib
import logging
import os
import sys
import time
import zlib

import cloudpickle
import dask
from distributed import Client, LocalCluster, as_completed
from distributed.utils import CancelledError

from . import builds, recordings, work
from .recordings import Mistake

# The worker's code travels by value: workers of a cluster need Dask, not this package.
cloudpickle.register_pickle_by_value(work)

ALLOWED_FAILURES = 3  # a task whose worker dies this often is that recording's error


def connect(scheduler, workers):
    """A client of the scheduler given, or of a local cluster of `workers`
    processes of one thread each."""
    # The client would read its caller's source at every submit, for a dashboard's
    # list of computations; none of this package's frames is worth it.
    ignored = dask.config.get("distributed.diagnostics.computations.ignore-modules")
    dask.config.set({"distributed.scheduler.allowed-failures": ALLOWED_FAILURES,
                     "distributed.diagnostics.computations.ignore-modules":
                         list(ignored) + ["mp64_fleet", "__main__"]})
    if scheduler:
        try:
            return Client(scheduler, timeout="5s", set_as_default=False)
        except (OSError, TimeoutError, ValueError) as error:
            raise Mistake(f"cannot reach the scheduler at {scheduler}: {error}") from error
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster, set_as_default=False)


class Progress:
    """One line rewritten in place on a terminal; nothing elsewhere."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.done, self.bad = total, 0, 0
        self.stream = stream
        self.shown = stream.isatty()
        self.last = 0.0

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")

    def advance(self, ok):
        self.done += 1
        self.bad += not ok
        now = time.monotonic()
        if self.shown and (now - self.last > 0.1 or self.done == self.total):
            self.last = now
            width = 30
            filled = width * self.done // self.total
            self.stream.write(f"\r[{'#' * filled}{' ' * (width - filled)}] "
                              f"{self.done}/{self.total} recordings, {self.bad} not passed")
            self.stream.flush()

    def end(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _client_side_summary(index, name, status, detail):
    return {"name": name, "index": index, "status": status, "detail": detail, "frames": 0,
            "frames_sent": 0, "failed_steps": [], "host_problems": [], "host_problem_count": 0,
            "exit_status": None, "page": None, "worker": "", "seconds": 0.0}


def passed(summary):
    return summary["status"] == "passed" and summary.get("same", True)


def _scattered(client, programs):
    """The build's bytes sent once to the cluster; each worker fetches them once
    and keeps them on disk. On every worker: a worker that dies takes no build's
    only copy with it (the engine cannot compute scattered data again). Keyed by
    the programs' hashes, which are known already (nothing hashes the bytes again),
    and by this client: a fleet's data never meets a key an earlier fleet's end is
    still releasing on the scheduler."""
    travelling = builds.shipped(programs)
    content = hashlib.sha256("".join(p["sha256"] for p in travelling.values()).encode())
    key = f"mp64-programs-{content.hexdigest()}-{client.id}"
    return client.scatter({key: travelling}, broadcast=True)[key]


def run(client, found, new_programs, old_programs, scenario_text, pages, on_result):
    """Runs every recording; calls on_result(summary) as each ends. A window of
    tasks in flight keeps the client's memory flat whatever the fleet's size."""
    threads = sum(client.nthreads().values()) or 1
    window = max(8, 3 * threads)
    # A local cluster's workers share this file system: programs and recordings
    # go as paths, and nothing big passes through the client or the scheduler.
    shared = client.cluster is not None
    new_remote, old_remote = new_programs, old_programs
    if not shared:
        new_remote = _scattered(client, new_programs)
        if old_programs is not None:
            old_remote = _scattered(client, old_programs)
    pending = iter(enumerate(found))
    running = as_completed(loop=client.loop)
    names = {}

    def submit_next():
        for index, (name, path) in pending:
            job = {"name": name, "index": index, "page": pages}
            if shared:
                reason = recordings.unreadable(path)
                job["path"] = os.path.abspath(path)
            else:
                job["data"], reason = recordings.read(path)
            if reason is not None:
                on_result(_client_side_summary(index, name, "unreadable", reason))
                continue
            future = client.submit(work.run_recording, job, new_remote, old_remote,
                                   scenario_text, pure=False, retries=1)
            names[future.key] = (index, name)
            running.add(future)
            return True
        return False

    for _ in range(window):
        if not submit_next():
            break
    for future in running:
        index, name = names.pop(future.key)
        try:
            summary = future.result()
        except CancelledError:
            summary = _client_side_summary(index, name, "error", "its task was cancelled")
        except Exception as error:  # pylint: disable=broad-except
            # The engine's own retries are spent (a worker died each time), or the
            # task raised: this recording's error, and the rest go on.
            summary = _client_side_summary(index, name, "error",
                                           f"{type(error).__name__}: {error}")
        future.release()
        on_result(summary)
        submit_next()


def write_page(summary, folder):
    """Writes the recording's own page (and drops its bytes); its file name."""
    data = summary.pop("page", None)
    if data is None:
        return None
    os.makedirs(folder, exist_ok=True)
    safe = "".join(c if c.isalnum() or c in "-_." else "_" for c in summary["name"])
    file_name = f"{summary['index'] + 1:05d}-{safe[-80:]}.html"
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(zlib.decompress(data))
    return file_name
