"""The fleet's recordings from the command line: files as given, folders walked
for every file in them (hidden ones aside). What a file holds is the host
simulator's to judge, by its content: a file it cannot read is that
recording's failure, never a reason to skip it."""

import os


class Mistake(Exception):
    """A mistake in the command: exit status 2, nothing run."""


def collect(paths):
    """(name, path) of every recording, in the order given, each folder sorted."""
    found = []
    for given in paths:
        if os.path.isdir(given):
            inside = []
            for folder, subfolders, files in os.walk(given):
                subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
                inside += [os.path.join(folder, f) for f in files if not f.startswith(".")]
            found += [(path, path) for path in sorted(inside)]
        elif os.path.lexists(given):
            found.append((given, given))
        else:
            raise Mistake(f"no such recording or folder: {given}")
    if not found:
        raise Mistake("no recordings: the folders given hold no files")
    return found


def read(path):
    """The recording's bytes, or the reason it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read(), None
    except OSError as error:
        return None, f"cannot read {path}: {error.strerror or error}"


def unreadable(path):
    """Why the recording cannot be opened, or None: a worker sharing this file
    system reads it itself."""
    try:
        with open(path, "rb"):
            return None
    except OSError as error:
        return f"cannot read {path}: {error.strerror or error}"
