"""Drive a plug-in (.mp64) from Python: mp64.Host, and the python-can interface "mp64"
(can.Bus(interface="mp64", channel="Plugin.mp64"))."""

from .host import (Frame, Host, HostTimeout, LogLine, Mp64Error, PluginCrash, PluginFault,
                   VariableChange, host_command, is_windows_plugin)

__all__ = ["Frame", "Host", "HostTimeout", "LogLine", "Mp64Error", "PluginCrash", "PluginFault",
           "VariableChange", "host_command", "is_windows_plugin"]
__version__ = "1.0.0"
