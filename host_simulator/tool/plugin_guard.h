// What every command that runs a plug-in sets up first: the plug-in's console
// kept apart from the tool's own output, its faults reported as one line, and
// a deadline on each call into it.
#pragma once

#include <CLI/CLI.hpp>

#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::tool {

// --call-timeout SECONDS on a command, kept in `seconds` (default 10; 0: none).
void add_call_timeout(CLI::App& command, double& seconds);

// Captures the plug-in's console, installs the reports and sets the deadline.
// `last_words` writes what is pending when the plug-in ends the run.
void guard_plugin(double call_timeout_seconds, void (*last_words)(const FatalEnd&) = nullptr);

}  // namespace host_simulator::tool
