// What a plug-in prints must never mix with the tool's own output (a result
// line, serve's answers). Once captured, descriptor 1 of this process (and of
// the children it starts) is a pipe; a thread passes what arrives there on to
// standard error, a line at a time, as "host-simulator: the plug-in printed:
// ...". The tool writes its own output to tool_output(), a private copy of the
// standard output it was started with.
#pragma once

#include <cstdio>

namespace host_simulator {

// Points descriptor 1 at the pipe; once per process, before the plug-in loads.
void capture_plugin_console();

// The tool's own standard output (stdout until capture_plugin_console).
std::FILE* tool_output();
int tool_output_fd();

// After each call into the plug-in: what its C library holds goes into the pipe.
void flush_plugin_console() noexcept;

// After the last call: everything the plug-in printed is passed on.
void finish_plugin_console();

// Lets the reader pass on what the pipe holds now (a moment at most; no allocation).
void drain_plugin_console() noexcept;

}  // namespace host_simulator
