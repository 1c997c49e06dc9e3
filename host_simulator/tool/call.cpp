/*
 * Registers the call subcommand and performs it. The parser fills a shared CallOptions. The
 * callback saves an action that loads the plug-in bare, calls one registered function with the
 * leftover command-line words as its arguments, and prints the 32-bit result. Load or call
 * failures end in one stderr line and status 1.
 */
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "call_timeout.h"
#include "commands.h"
#include "mp64/simulator.h"

namespace host_simulator::tool {
namespace {

struct CallOptions {
  std::string plugin;
  std::string function;
  double call_timeout = 10;
};

int call(const CallOptions& options, const std::vector<std::string>& words) {
  // Set up with the parsed timeout before the Simulator loads any plug-in code.
  mp64::contain_faults(options.call_timeout);
  std::vector<mp64::Argument> arguments;
  arguments.reserve(words.size());
  for (const std::string& word : words) {
    arguments.push_back(mp64::Argument::word(word));
  }
  mp64::Simulator::Options bare;
  bare.bare = true;
  try {
    mp64::Simulator host(options.plugin, bare);
    std::int32_t result = 0;
    try {
      result = host.call(options.function, arguments);
    } catch (const mp64::AbilityError&) {
      throw;
    } catch (const mp64::Error& e) {
      // Flushed first so the plug-in's output comes before the error line.
      mp64::finish_plugin_console();
      std::fprintf(stderr, "host-simulator: %s\n", e.what());
      return 1;
    }
    // What the plug-in printed goes first, so the result stands on its own line after it.
    mp64::finish_plugin_console();
    // The same bits print twice: a result of -1 gives 0xFFFFFFFF = 4294967295, and then " (as s32:
    // -1)" from the branch below.
    const auto bits = static_cast<std::uint32_t>(result);
    std::fprintf(mp64::tool_output(), "%s = 0x%" PRIX32 " = %" PRIu32, options.function.c_str(),
                 bits, bits);
    if (result < 0) {
      std::fprintf(mp64::tool_output(), " (as s32: %" PRId32 ")", result);
    }
    std::fprintf(mp64::tool_output(), "\n");
    // Printed only after a successful call, below the result line; a failed call has already
    // returned 1.
    for (const std::string& problem : host.host_problems()) {
      std::fprintf(stderr, "host-simulator: %s\n", problem.c_str());
    }
  } catch (const mp64::Error& e) {  // the plug-in does not load, or an ability let an exception out
    std::fprintf(stderr, "host-simulator: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

void add_call(CLI::App& app, Action& action) {
  // Shared, because the parser's bindings, the callback and the saved action all use it after
  // add_call returns.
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
    // Because of prefix_command, this holds every word after FUNCTION, including ones that look
    // like options.
    const std::vector<std::string> words = command->remaining();
    action = [options, words] { return call(*options, words); };
  });
}

}  // namespace host_simulator::tool
