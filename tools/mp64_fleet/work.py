"""What a worker does for one recording: the programs written into a cache of
its own, the host simulator run on the recording with each build, the outcome
read from its exit status and output, and the two builds' transmitted frames
and variable changes compared. Standard library only: the functions travel to
the workers by value, so a cluster needs no copy of this package."""

import collections
import ctypes
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

CONTEXT = 5  # frames (or changes) shown from each build around the first difference
KEPT_LINES = 5  # failed steps and host problems kept in a summary
_FAILED = re.compile(r"^[^\S\n]*FAILED [^\n]*?\S[^\S\n]*$", re.MULTILINE)
_PROBLEM = re.compile(r"^host problem: ([^\n]*)", re.MULTILINE)


def program(name, data, executable=False):
    """A file that travels to the workers: its name, bytes and their hash."""
    return {"name": name, "data": data, "sha256": hashlib.sha256(data).hexdigest(),
            "executable": executable}


def cached_path(prog):
    """The program's file on this worker: its own where the client's file system
    is shared, else written once per content: the folder is named by its hash,
    and the file appears whole (a rename) or not at all."""
    if "path" in prog:
        return prog["path"]
    root = os.path.join(tempfile.gettempdir(), f"mp64-fleet-{os.getuid()}")
    folder = os.path.join(root, prog["sha256"])
    path = os.path.join(folder, prog["name"])
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    fd, partial = tempfile.mkstemp(dir=folder, prefix=".partial-")
    with os.fdopen(fd, "wb") as f:
        f.write(prog["data"])
    os.chmod(partial, 0o755 if prog["executable"] else 0o644)
    os.replace(partial, path)
    return path


def _die_with_parent():
    """The simulator ends when the worker that started it is killed (Linux)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _count(line, before, after):
    """The number between two texts of a line of run's trace excerpt (0 if none)."""
    try:
        return int(line.split(before, 1)[1].split(after, 1)[0])
    except (IndexError, ValueError):
        return 0


def _lines_starting(text, start):
    """The lines of text (which begins with a newline) that begin with `start`, found
    by searching rather than by walking every line."""
    at = text.find("\n" + start)
    while at >= 0:
        end = text.find("\n", at + 1)
        yield text[at + 1:] if end < 0 else text[at + 1:end]
        at = text.find("\n" + start, at + 1)


def _outcome(status, out_path, err_text):
    """passed, failed, faulted, host problems, unreadable or error, with the lines
    that tell why; and the frames as run's excerpt counts them (the sent ones
    exactly when it left none out)."""
    # Read whole and searched for its few kinds of lines: a replay's excerpt is
    # thousands of lines, and a line-by-line loop cost more than the rest of the task.
    with open(out_path, "r", encoding="utf-8", errors="replace") as out:
        text = "\n" + out.read()
    # A regular expression walks every line: most runs have nothing for it to find.
    failed = [line.strip() for line in _FAILED.findall(text)] if "FAILED " in text else []
    problems = _PROBLEM.findall(text) if "host problem: " in text else []
    sent = text.count("\n  Tx  (")
    frames = sent + text.count("\n  Rx  (")
    left_out = sum(_count(line, "  ... ", " frames") for line in _lines_starting(text, "  ... ")
                   if "frames left out" in line)
    frames += sum(_count(line, "  Rx  ", " frames") for line in _lines_starting(text, "  Rx  ")
                  if "frames replayed from" in line)
    said = [line[len("host-simulator: "):] for line in err_text.splitlines()
            if line.startswith("host-simulator: ")]
    result = {"exit_status": status, "failed_steps": failed[:KEPT_LINES],
              "frames": frames + left_out, "frames_sent": None if left_out else sent,
              "host_problems": problems[:KEPT_LINES], "host_problem_count": len(problems)}
    if status == 0:
        result.update(status="passed", detail="")
    elif status == 1 and said:
        result.update(status="faulted", detail=said[-1])
    elif status == 1 and failed:
        result.update(status="failed", detail=failed[0])
    elif status == 1 and problems:
        result.update(status="host problems",
                      detail=f"{len(problems)} host problem(s), the first: {problems[0]}")
    elif status == 2 and said and "replay" in said[-1]:
        result.update(status="unreadable", detail=said[-1])
    elif status < 0:
        result.update(status="error", detail=f"host-simulator ended by signal {-status}")
    else:
        last = said[-1] if said else (err_text.strip().splitlines() or [""])[-1]
        result.update(status="error", detail=f"host-simulator exit status {status}: {last}")
    return result


def run_build(programs, recording, scenario, folder, page, compared):
    """Runs one build on the recording; the outcome, with the paths of its trace
    and its changes, and its page's bytes (compressed) when asked for."""
    os.makedirs(folder)
    simulator = cached_path(programs["simulator"])
    plugin = cached_path(programs["plugin"])
    trace = os.path.join(folder, "trace.log")
    changes = os.path.join(folder, "changes.txt")
    out_path = os.path.join(folder, "out.txt")
    command = [simulator, "run", plugin, "--replay", recording]
    if compared:  # a trace costs its formatting: written only to be compared
        command += ["--trace", trace, "--trace-start", "0", "--changes", changes]
    if programs.get("runner"):
        command = ["/bin/sh", cached_path(programs["runner"])] + command
    if scenario is not None:
        command += ["--scenario", scenario]
    if page:
        command += ["--report", os.path.join(folder, "page.html")]
    # setpriv has the simulator end with its worker at the cost of one exec; a
    # preexec function would cost a full copy of the worker's memory (about 10 ms).
    setpriv = shutil.which("setpriv")
    if setpriv:
        command = [setpriv, "--pdeathsig", "KILL"] + command
    with open(out_path, "wb") as out:
        process = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.PIPE, cwd=folder, check=False,
                                 preexec_fn=None if setpriv else _die_with_parent)
    result = _outcome(process.returncode, out_path,
                      process.stderr.decode("utf-8", "replace"))
    result["trace"], result["changes"] = trace, changes
    if compared and os.path.exists(trace):
        sent = total = 0
        with open(trace, "rb") as f:
            for line in f:
                total += 1
                sent += line.rstrip().endswith(b" T")
        result["frames_sent"], result["frames"] = sent, total
    page_path = os.path.join(folder, "page.html")
    if page and os.path.exists(page_path):
        with open(page_path, "rb") as f:
            result["page"] = zlib.compress(f.read(), 6)
    return result


def _frame_key(line):
    """What two builds' frames are compared by: virtual time, channel, identifier
    (its width tells the kind), DLC (the bytes' count) and data, or R (remote)."""
    parts = line.split()
    if len(parts) >= 3 and parts[0].startswith("(") and "#" in parts[2]:
        ident, _, data = parts[2].partition("#")
        return (parts[0], parts[1], ident.upper(), data.upper())
    return (line,)


def transmitted(path):
    """The frames the plug-in sent (" T"), in order, as lines without the flag."""
    if not os.path.exists(path):
        return
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.endswith(" T"):
                yield line[:-2]


def variable_changes(path):
    if not os.path.exists(path):
        return
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            yield line.rstrip("\n")


def first_difference(new_lines, old_lines, key=lambda line: line):
    """None when both sequences are the same; otherwise the 1-based position of the
    first difference, each build's line there (None past its end) and up to
    CONTEXT lines before and after it from each build. Streams both."""
    before_new = collections.deque(maxlen=CONTEXT)
    before_old = collections.deque(maxlen=CONTEXT)
    new_iter, old_iter = iter(new_lines), iter(old_lines)
    position = 0
    while True:
        new = next(new_iter, None)
        old = next(old_iter, None)
        position += 1
        if new is None and old is None:
            return None
        if new is not None and old is not None and key(new) == key(old):
            before_new.append(new)
            before_old.append(old)
            continue
        after_new = [line for _, line in zip(range(CONTEXT), new_iter)]
        after_old = [line for _, line in zip(range(CONTEXT), old_iter)]
        return {"position": position, "new": new, "old": old,
                "new_context": list(before_new) + ([new] if new is not None else []) + after_new,
                "old_context": list(before_old) + ([old] if old is not None else []) + after_old}


def describe_difference(what, diff):
    def side(line):
        return line if line is not None else "nothing (its run ended earlier)"
    return (f"{what} {diff['position']}: new build {side(diff['new'])}; "
            f"old build {side(diff['old'])}")


def run_recording(job, new_programs, old_programs, scenario_text):
    """The task of one recording: a summary, never the traces. Idempotent: all it
    writes is its own temporary folder (removed) and the content-named cache."""
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="mp64-fleet-task-")
    try:
        # On a shared file system the recording is read where it is, else sent along.
        recording = job.get("path") or os.path.join(folder, "recording")
        if "path" not in job:
            with open(recording, "wb") as f:
                f.write(job["data"])
        scenario = None
        if scenario_text is not None:
            scenario = os.path.join(folder, "scenario.txt")
            with open(scenario, "w", encoding="utf-8") as f:
                f.write(scenario_text)
        compared = old_programs is not None
        new = run_build(new_programs, recording, scenario, os.path.join(folder, "new"),
                        job.get("page", False), compared)
        # The simulator names the recording by its path here: the user knows it by its own.
        new["detail"] = new["detail"].replace(recording, job["name"])
        summary = {"name": job["name"], "index": job["index"], "status": new["status"],
                   "detail": new["detail"], "frames": new["frames"],
                   "frames_sent": new["frames_sent"], "failed_steps": new["failed_steps"],
                   "host_problems": new["host_problems"],
                   "host_problem_count": new["host_problem_count"],
                   "exit_status": new["exit_status"], "page": new.get("page"),
                   "worker": os.uname().nodename}
        if old_programs is not None:
            old = run_build(old_programs, recording, scenario, os.path.join(folder, "old"),
                            False, True)
            summary["old_status"] = old["status"]
            summary["old_detail"] = old["detail"].replace(recording, job["name"])
            frames = first_difference(transmitted(new["trace"]), transmitted(old["trace"]),
                                      _frame_key)
            changes = first_difference(variable_changes(new["changes"]),
                                       variable_changes(old["changes"]))
            summary["frame_difference"], summary["change_difference"] = frames, changes
            summary["same"] = frames is None and changes is None
            texts = []
            if frames is not None:
                texts.append(describe_difference("transmitted frame", frames))
            if changes is not None:
                texts.append(describe_difference("variable change", changes))
            summary["difference"] = "; ".join(texts)
        summary["seconds"] = time.monotonic() - started
        return summary
    finally:
        shutil.rmtree(folder, ignore_errors=True)
