/*
 * Adds --call-timeout to a subcommand and binds it to the caller's double, with values from 0 to
 * 1e6 and a default of 10.
 */
#include "call_timeout.h"

namespace host_simulator::tool {

void add_call_timeout(CLI::App& command, double& seconds) {
  command
      .add_option("--call-timeout", seconds,
                  "seconds each call into the plug-in may take before the run ends with a "
                  "line naming it (0: no limit)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 1e6))
      ->default_val(10);
}

}  // namespace host_simulator::tool
