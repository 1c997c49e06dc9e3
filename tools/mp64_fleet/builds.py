"""A build to run: the plug-in file and the host simulator for its platform (the
SDK's own beside this tool, or the one named), and for a Windows build the
script that runs it under Wine. Named by their paths: a local cluster's
workers run them where they are; for a scheduler's, their bytes are read once
and travel to the workers."""

import os

from .recordings import Mistake
from . import work

_HERE = os.path.dirname(os.path.realpath(__file__))
# Installed: <prefix>/bin/mp64_fleet; the Wine runner sits in <prefix>/lib/cmake/mp64.
_SDK_PREFIX = os.path.dirname(os.path.dirname(_HERE))


def kind_of(path):
    """"windows" (MZ), "linux" (ELF), or a Mistake saying what the file is."""
    try:
        with open(path, "rb") as f:
            start = f.read(4)
    except OSError as error:
        raise Mistake(f"cannot read {path}: {error.strerror or error}") from error
    if start.startswith(b"MZ"):
        return "windows"
    if start == b"\x7fELF":
        return "linux"
    raise Mistake(f"{path} is neither a Windows DLL/program (MZ) nor a Linux one (ELF)")


def wine_runner():
    """The SDK's Wine runner (or the source tree's, or MP64_WINE_RUNNER)."""
    for candidate in (os.environ.get("MP64_WINE_RUNNER"),
                      os.path.join(_SDK_PREFIX, "lib", "cmake", "mp64", "wine-run.sh"),
                      os.path.join(_SDK_PREFIX, "cmake", "wine-run.sh")):
        if candidate and os.path.isfile(candidate):
            return candidate
    raise Mistake("a Windows build needs the SDK's wine-run.sh: set MP64_WINE_RUNNER")


def load(plugin, simulator=None):
    """The programs of one build, as work.run_build takes them on a worker that
shares this file system (shipped() makes them travel)."""
    kind = kind_of(plugin)
    name = "host-simulator.exe" if kind == "windows" else "host-simulator"
    simulator = simulator or os.environ.get("MP64_HOST_SIMULATOR") or os.path.join(
        _SDK_PREFIX, "bin", name)
    if not os.path.isfile(simulator):
        raise Mistake(f"{plugin} is a {kind.capitalize()} plug-in: no {name} at {simulator} "
                      f"(--host-simulator names one)")
    if kind_of(simulator) != kind:
        raise Mistake(f"{plugin} is a {kind.capitalize()} plug-in but {simulator} is not a "
                      f"{kind.capitalize()} program")
    # The plug-in keeps its name: the host and its pages show it.
    programs = {"plugin": {"name": os.path.basename(plugin), "path": os.path.abspath(plugin)},
                "simulator": {"name": name, "path": os.path.abspath(simulator),
                              "executable": True}}
    if kind == "windows":
        programs["runner"] = {"name": "wine-run.sh", "path": os.path.abspath(wine_runner()),
                              "executable": True}
    return programs


def shipped(programs):
    """The same programs as bytes with their hash, for workers of another machine."""
    travelling = {}
    for role, prog in programs.items():
        try:
            with open(prog["path"], "rb") as f:
                data = f.read()
        except OSError as error:
            raise Mistake(f"cannot read {prog['path']}: {error.strerror or error}") from error
        travelling[role] = work.program(prog["name"], data, prog.get("executable", False))
    return travelling
