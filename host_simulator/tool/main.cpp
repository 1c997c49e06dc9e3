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
      "  validate PLUGIN [OPTION]... validation checks, each in a child process; the last line\n"
      "                              is \"N passed, M failed\", exit status 0 only when none\n"
      "                              failed. Options: --seed N, --timeout SECONDS (per check,\n"
      "                              default 120), --iterations N (fuzzing, default 200),\n"
      "                              --include NAME, --exclude NAME, --json FILE, --junit FILE,\n"
      "                              --in-process (no child processes)\n"
      "  validate --list             the checks, with a line on each\n"
      "  call PLUGIN FUNCTION [ARG]  calls a custom function and prints its result; ARG per\n"
      "                              parameter: --text TEXT, --hex HEX or --null for a buffer or\n"
      "                              record, a number otherwise; a length after a buffer may be\n"
      "                              left out (it is then the buffer's byte count)\n"
      "  run PLUGIN [--scenario FILE] [--step STEP]... [--replay FILE] [--trace FILE]\n"
      "      [--trace-start SECONDS]\n"
      "                              runs the plug-in on a simulated CAN bus with a control unit\n"
      "                              answering on 0x7C1/0x7C9, step by step; prints the trace\n"
      "                              (candump log format), the logs and the variables; exit\n"
      "                              status 1 when an expectation does not hold. --replay plays\n"
      "                              a candump log back as frames from other nodes; --trace\n"
      "                              writes the frames to a candump log whose times start at\n"
      "                              --trace-start (seconds since the epoch; default: now)\n"
      "\n"
      "scenario steps, one per line ('#' starts a comment):\n"
      "  press KEYS | set NAME VALUE | send ID BYTES | receive ID BYTES | call FUNCTION [ARG...]\n"
      "  advance MS | replay FILE | ecu-record TEXT | ecu-record --hex HEX\n"
      "  ecu-ids REQUEST RESPONSE\n"
      "  expect var NAME VALUE | expect frame ID BYTES (XX: any byte) | expect result VALUE\n"
      "\n"
      "examples: host-simulator call crc.mp64 CRC32 --text 123456789\n"
      "          host-simulator run Vardek.mp64 --step \"press Ctrl+R\" --step \"advance 100\"\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "validate" && args[1] == "--list") {
    return host_simulator::tool::list_checks();
  }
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
  if (command == "validate-check") {  // one check, run by validate in a child process
    return host_simulator::tool::validate_check(args[1], rest);
  }
  if (command == "run") {
    return host_simulator::tool::run(args[1], rest);
  }
  if (command == "call") {
    return host_simulator::tool::call(args[1], rest);
  }
  std::fprintf(stderr, "host-simulator: unknown command '%s'\n", command.c_str());
  usage();
  return 2;
}
