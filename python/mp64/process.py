"""The host-simulator process of a plug-in: which program runs it (the SDK's own,
under Wine for a Windows DLL), the lines it answers, and how it ends; and the
package's exceptions."""

import os
import subprocess

try:  # python-can's users catch can.CanError; the package also works without python-can
    from can import CanOperationError as _ErrorBase
except ImportError:
    _ErrorBase = Exception

# Where this package sits in an installed SDK: <prefix>/lib/python3/site-packages/mp64.
_SDK_PREFIX = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))


class Mp64Error(_ErrorBase):
    """A request the host refused, or a host that is gone (a can.CanOperationError when
    python-can is installed)."""


class PluginFault(Mp64Error):
    """One of the plug-in's abilities let an exception out; the host goes on."""

    def __init__(self, message, ability):
        super().__init__(message)
        self.ability = ability


class PluginCrash(PluginFault):
    """The plug-in crashed inside an ability; the host process ended."""


class HostTimeout(Mp64Error):
    """The host did not answer in time (its process was killed), or a call into the
    plug-in outlasted call_timeout (ability names it; the host process ended)."""

    def __init__(self, message, ability=None):
        super().__init__(message)
        self.ability = ability


def plugin_kind(path):
    """ "windows" (a DLL starts with "MZ") or "linux" (a shared library with ELF);
    anything else raises Mp64Error saying what the file is."""
    with open(path, "rb") as f:
        start = f.read(64)
    if start.startswith(b"MZ"):
        return "windows"
    if start.startswith(b"\x7fELF"):
        return "linux"
    if not start:
        what = "an empty file"
    elif all(32 <= b < 127 or b in b"\t\r\n" for b in start):
        what = "a text file"
    else:
        what = f"a file starting with {start[:4].hex(' ')}"
    raise Mp64Error(f"{path} is not a plug-in: {what}, neither a Windows DLL (MZ) nor a "
                    f"Linux shared library (ELF)")


def is_windows_plugin(path):
    """A Windows DLL starts with "MZ"; a Linux shared library with ELF."""
    return plugin_kind(path) == "windows"


def host_command(plugin, simulator=None, call_timeout=None):
    """The command that runs `host-simulator serve` for this plug-in (or list of
    plug-ins, loaded into one host in that order): the SDK's own program for
    their platform, a Windows one under the SDK's Wine runner.
    MP64_HOST_SIMULATOR and MP64_WINE_RUNNER name others."""
    plugins = [plugin] if isinstance(plugin, str) else list(plugin)
    kinds = {plugin_kind(p) for p in plugins}
    if len(kinds) > 1:
        raise Mp64Error(f"{' '.join(plugins)}: Windows and Linux plug-ins cannot share one host")
    plugin = plugins[0]
    windows = kinds == {"windows"}
    simulator = simulator or os.environ.get("MP64_HOST_SIMULATOR")
    if not simulator:
        name = "host-simulator.exe" if windows else "host-simulator"
        simulator = os.path.join(_SDK_PREFIX, "bin", name)
        if not os.path.exists(simulator):
            kind = "Windows" if windows else "Linux"
            raise Mp64Error(f"{plugin} is a {kind} plug-in: no {name} at {simulator} (the "
                            f"package runs the one of the SDK it is installed with, which must "
                            f"be built for {kind}); set MP64_HOST_SIMULATOR to use another")
    command = [simulator, "serve"] + plugins
    if call_timeout is not None:
        command += ["--call-timeout", repr(float(call_timeout))]
    if not simulator.lower().endswith(".exe"):
        return command
    runner = os.environ.get("MP64_WINE_RUNNER") or os.path.join(
        _SDK_PREFIX, "lib", "cmake", "mp64", "wine-run.sh")
    return [runner] + command


def _keep_lines(pipe, lines):
    """The last lines of the host's standard error (a crash is described there)."""
    for line in iter(pipe.readline, b""):
        lines.append(line.decode("utf-8", "replace").rstrip())


def _end_process(process, stderr_thread):
    """Asks the host to quit, then kills it; used by close() and the finalizer."""
    if process.poll() is None:
        try:
            process.stdin.write(b'{"op":"quit"}\n')
            process.stdin.flush()
        except OSError:
            pass
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)
    for pipe in (process.stdin, process.stdout):
        try:
            pipe.close()
        except OSError:
            pass
    stderr_thread.join(timeout=5)
    process.stderr.close()
