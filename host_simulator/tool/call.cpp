#include <cinttypes>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/session.h"
#include "plugin_guard.h"

namespace host_simulator::tool {
namespace {

struct CallOptions {
  std::string plugin;
  std::string function;
  double call_timeout = 10;
};

int call(const CallOptions& options, const std::vector<std::string>& words) {
  HostServices services;
  std::string error;
  guard_plugin(options.call_timeout);
  try {
    auto session = Session::open(options.plugin, services, error);
    if (!session) {
      std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
      return 1;
    }
    const auto result = session->call(options.function, words, error);
    // What the plug-in printed goes first, so the result stands on its own line after it.
    finish_plugin_console();
    if (!result) {
      std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
      return 1;
    }
    const auto bits = static_cast<std::uint32_t>(*result);
    std::fprintf(tool_output(), "%s = 0x%" PRIX32 " = %" PRIu32, options.function.c_str(), bits,
                 bits);
    if (*result < 0) {
      std::fprintf(tool_output(), " (as s32: %" PRId32 ")", *result);
    }
    std::fprintf(tool_output(), "\n");
    for (const std::string& problem : session->tables().problems()) {
      std::fprintf(stderr, "host-simulator: %s\n", problem.c_str());
    }
  } catch (const AbilityFault& fault) {
    std::fprintf(stderr, "host-simulator: %s\n", fault_line(fault).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void add_call(CLI::App& app, Action& action) {
  auto options = std::make_shared<CallOptions>();
  CLI::App* command = app.add_subcommand(
      "call", "calls a custom function and prints its result in hexadecimal and decimal");
  command->add_option("PLUGIN", options->plugin, "the plug-in file (.mp64)")->required();
  command->add_option("FUNCTION", options->function, "a registered custom function")->required();
  add_call_timeout(*command, options->call_timeout);
  // Everything after FUNCTION is the function's arguments, options of their own included.
  command->prefix_command();
  command->footer(
      "ARG, one per parameter of the function's registered list: --text TEXT, --hex HEX or\n"
      "--null for a buffer or frame record, a number otherwise; a length right after a buffer\n"
      "may be left out (it is then the buffer's byte count).");
  command->callback([options, command, &action] {
    const std::vector<std::string> words = command->remaining();
    action = [options, words] { return call(*options, words); };
  });
}

}  // namespace host_simulator::tool
