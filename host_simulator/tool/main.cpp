// host-simulator: loads a plug-in and plays the host's side of it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

void usage() {
  std::fputs(
      "usage: host-simulator <command> PLUGIN [options]\n"
      "\n"
      "commands:\n"
      "  info PLUGIN                 registration and documentation as a table\n"
      "  validate PLUGIN [--seed N]  conformance checks; exit status 0 only when all pass\n"
      "  call PLUGIN FUNCTION [ARG]  calls a custom function and prints its result; ARG per\n"
      "                              parameter: --text TEXT, --hex HEX or --null for a buffer or\n"
      "                              record, a number otherwise; a length after a buffer may be\n"
      "                              left out (it is then the buffer's byte count)\n"
      "\n"
      "example: host-simulator call crc.mp64 CRC32 --text 123456789\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    usage();
    return 2;
  }
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "info") {
    return host_simulator::tool::info(args[1]);
  }
  if (command == "validate") {
    return host_simulator::tool::validate(args[1], rest);
  }
  if (command == "call") {
    return host_simulator::tool::call(args[1], rest);
  }
  std::fprintf(stderr, "host-simulator: unknown command '%s'\n", command.c_str());
  usage();
  return 2;
}
