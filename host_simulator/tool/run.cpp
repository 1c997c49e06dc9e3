/*
 * Registers the "run" subcommand, which loads one or more plug-ins into a host and plays a
 * scenario against them. add_run binds each command-line option to heap-held state that the parse
 * callback shares. After parsing, the callback calls collect_sources to build the settings'
 * ordered list of sources from --scenario, --step and --replay, converts --trace-start to
 * microseconds, and stores an action that calls run later. run sets up fault containment with the
 * call timeout before the scenario starts, and returns the scenario's status as the exit status.
 */
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "call_timeout.h"
#include "commands.h"
#include "mp64/simulator.h"

namespace host_simulator::tool {
namespace {

struct RunOptions {
  // Defaults to 10; add_call_timeout may overwrite it, and run hands it to mp64::contain_faults
  // before any plug-in code runs.
  double call_timeout = 10;
  std::vector<std::string> plugins;
  mp64::ScenarioSettings settings;
};

// A word of a scenario line, quoted so that blanks and quotes in it survive.
std::string quoted(const std::string& word) {
  std::string text = "\"";
  for (const char c : word) {
    // Each quote or backslash gets a backslash in front of it, so the word a"b becomes "a\"b" and
    // reads back as one word.
    if (c == '"' || c == '\\') {
      text += '\\';
    }
    text += c;
  }
  return text + "\"";
}

int run(const RunOptions& options) {
  mp64::contain_faults(options.call_timeout);
  return mp64::run_scenario(options.plugins, options.settings).status;
}

// Scenario files, steps and replays in the order they were given.
void collect_sources(CLI::App& command, const std::vector<std::string>& scenarios,
                     const std::vector<std::string>& step_lines,
                     const std::vector<std::string>& replays, RunOptions& options) {
  // parse_order lists an option once for each time it appeared, so the nth --scenario met here
  // takes scenarios[n], and likewise for --step.
  std::size_t next_scenario = 0;
  std::size_t next_step = 0;
  for (const CLI::Option* option : command.parse_order()) {
    if (option->get_name() == "--scenario") {
      const std::string& path = scenarios[next_scenario++];
      std::string text;
      try {
        // A file that cannot be read is turned into a ValidationError on --scenario, so the
        // command line reports it as bad usage.
        text = mp64::read_user_file(path);
      } catch (const mp64::Error& error) {
        throw CLI::ValidationError("--scenario", error.what());
      }
      // The scenario's directory is kept with its text: "dir/a.txt" gives "dir", and "a.txt" with
      // no slash or backslash gives ".".
      const std::size_t slash = path.find_last_of("/\\");
      options.settings.sources.push_back(
          {text + "\n", slash == std::string::npos ? "." : path.substr(0, slash)});
    } else if (option->get_name() == "--step") {
      // An inline step has no file, so its directory is empty.
      options.settings.sources.push_back({step_lines[next_step++] + "\n", ""});
    }
  }
  // Replays start with the run, whatever their place on the line.
  for (auto replay = replays.rbegin(); replay != replays.rend(); ++replay) {
    options.settings.sources.insert(options.settings.sources.begin(),
                                    {"replay " + quoted(*replay) + "\n", ""});
  }
}

}  // namespace

void add_run(CLI::App& app, Action& action) {
  // These are shared pointers so that the option bindings and the callback, which outlive this
  // function, keep the values alive.
  auto options = std::make_shared<RunOptions>();
  auto scenarios = std::make_shared<std::vector<std::string>>();
  auto step_lines = std::make_shared<std::vector<std::string>>();
  auto replays = std::make_shared<std::vector<std::string>>();
  auto trace_start = std::make_shared<double>();
  CLI::App* command = app.add_subcommand(
      "run",
      "runs the plug-in on a simulated CAN bus with a control unit answering on "
      "0x7C1/0x7C9, step by step; prints the steps, the trace (candump log format), the "
      "logs and the variables; exit status 1 when an expectation does not hold");
  command
      ->add_option("PLUGIN", options->plugins,
                   "the plug-in file (.mp64); several load into one host, in this order")
      ->required();
  command->add_option("--scenario", *scenarios, "a file of steps, one per line")->type_name("FILE");
  command->add_option("--step", *step_lines, "one step, as a line of a scenario")
      ->type_name("STEP");
  command
      ->add_option("--replay", *replays,
                   "plays a recording (candump log, ASC or BLF) back as frames from other nodes")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  CLI::Option* trace =
      command
          ->add_option(
              "--trace", options->settings.trace_file,
              "writes every frame to FILE: ASC if it ends in .asc, BLF in .blf, else a candump log")
          ->type_name("FILE");
  command
      ->add_option("--trace-start", *trace_start,
                   "the trace file's base time, seconds since the epoch (default: now)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 1e11))
      ->needs(trace);
  command
      ->add_option("--changes", options->settings.changes_file,
                   "writes every change of a system variable, one line each: virtual "
                   "seconds, name, value (a text in double quotes)")
      ->type_name("FILE");
  CLI::Option* report =
      command
          ->add_option("--report", options->settings.report_file,
                       "writes the run as one HTML page: steps, frames decoded, logs, plots")
          ->type_name("FILE");
  command
      ->add_option("--database", options->settings.databases,
                   "decodes the report's frames with this network database (repeatable; "
                   "mp64-messages --json, or any format it reads)")
      ->type_name("DB")
      ->needs(report);
  command->add_flag("--strict", options->settings.strict,
                    "any host problem fails the run, at the step it came in (without it a "
                    "value that does not fit its signal is only a warning), and a recording "
                    "with CAN FD or error frames is refused instead of skipping them");
  add_call_timeout(*command, options->call_timeout);
  command->footer(
      "scenario steps, one per line ('#' starts a comment; \"double quotes\" keep blanks):\n"
      "  press KEYS | set NAME VALUE | send ID BYTES | receive ID BYTES\n"
      "  call FUNCTION [ARG...] (PLUGIN:FUNCTION where two plug-ins offer it)\n"
      "  (a frame's step may end in 'on channel N', 0 to 255; without it, channel 0)\n"
      "  advance MS | replay FILE | ecu-record TEXT | ecu-record --hex HEX\n"
      "  ecu-ids REQUEST RESPONSE\n"
      "  expect var NAME VALUE | expect result VALUE\n"
      "  expect frame ID BYTES [within MS] (exactly these bytes; XX: any byte)\n"
      "  expect no frame ID [BYTES] [within MS] | expect frames ID N\n"
      "  expect log TEXT [within MS] | expect no log TEXT [within MS]\n"
      "    (a whole application-log or test-log line; * in TEXT: any text)\n"
      "identifiers in hex: eight digits extended (00000123), up to three standard (123)\n");
  // The shared pointers are copied into the lambda, but action is captured by reference, so the
  // caller's Action must outlive parsing.
  command->callback([=, &action] {
    collect_sources(*command, *scenarios, *step_lines, *replays, *options);
    if (command->count("--trace-start") > 0) {
      // Seconds are rounded to whole microseconds, so 1.5 becomes 1500000; without the option,
      // trace_start_us keeps its own default.
      options->settings.trace_start_us = std::llround(*trace_start * 1e6);
    }
    // The scenario runs only when the caller invokes action; the lambda holds the options pointer,
    // so the options stay alive until then.
    action = [options] { return run(*options); };
  });
}

}  // namespace host_simulator::tool
