// The --call-timeout option of every command that runs a plug-in.
#pragma once

#include <CLI/CLI.hpp>

namespace host_simulator::tool {

// --call-timeout SECONDS on a command, kept in `seconds` (default 10; 0: none).
void add_call_timeout(CLI::App& command, double& seconds);

}  // namespace host_simulator::tool
