// The host-simulator commands. Each adds itself to the command line; once the
// whole line has been read without a mistake, `action` holds what to run, and
// answers the process exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace host_simulator::tool {

using Action = std::function<int()>;

void add_info(CLI::App& app, Action& action);
void add_validate(CLI::App& app, Action& action);  // with validate-check, run in the child
void add_call(CLI::App& app, Action& action);
void add_run(CLI::App& app, Action& action);
void add_serve(CLI::App& app, Action& action);  // JSON lines on standard input and output

}  // namespace host_simulator::tool
