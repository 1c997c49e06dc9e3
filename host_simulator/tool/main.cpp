// host-simulator: loads a plug-in and plays the host's side of it.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "mp64/simulator.h"

namespace {

int run_tool(int argc, char** argv) {
  CLI::App app{"Loads a plug-in (.mp64) and plays the host application's side of it.",
               "host-simulator"};
  app.require_subcommand(1);
  // Paths such as /tmp/x.mp64 are words, not options, on Windows too (Wine passes Unix paths).
  app.allow_windows_style_options(false);
  app.footer(
      "Run host-simulator COMMAND --help for a command's options.\n"
      "examples: host-simulator call crc.mp64 CRC32 --text 123456789\n"
      "          host-simulator run Vardek.mp64 --step \"press Ctrl+R\" --step \"advance 100\"");
  host_simulator::tool::Action action;
  host_simulator::tool::add_info(app, action);
  host_simulator::tool::add_validate(app, action);
  host_simulator::tool::add_call(app, action);
  host_simulator::tool::add_run(app, action);
  host_simulator::tool::add_serve(app, action);
  if (argc < 2) {
    std::fputs(app.help().c_str(), stderr);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help
      return app.exit(e);
    }
    if (app.get_subcommands().empty() && argv[1][0] != '-') {
      std::fprintf(
          stderr,
          "host-simulator: unknown command '%s' (commands: info, validate, call, run, serve; "
          "see host-simulator --help)\n",
          argv[1]);
      return 2;
    }
    const std::string command = app.get_subcommands().empty()
                                    ? std::string()
                                    : " " + app.get_subcommands().front()->get_name();
    std::fprintf(stderr, "host-simulator: %s (see host-simulator%s --help)\n", e.what(),
                 command.c_str());
    return 2;
  }
  const int status = action();
  // Whatever the plug-in printed last, passed on before the tool ends.
  mp64::finish_plugin_console();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_tool(argc, argv);
  } catch (const std::exception& e) {  // a fault of ours, not of the plug-in: say so, no abort
    std::fprintf(stderr, "host-simulator: internal error: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fputs("host-simulator: internal error\n", stderr);
    return 1;
  }
}
