#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands.h"
#include "host_simulator/bus/logs_so_far.h"
#include "host_simulator/bus/replay.h"
#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/bus/trace_file.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/user_file.h"
#include "plugin_guard.h"
#include "run_output.h"
#include "host_simulator/report/run_report.h"

namespace host_simulator::tool {
namespace {

// Steps from one place: a scenario file (relative replay files from its
// folder) or the command line.
struct StepSource {
  std::string text;
  std::string base_directory;
};

struct RunOptions {
  double call_timeout = 10;
  std::string plugin;
  std::vector<StepSource> sources;
  std::string trace_file;
  std::optional<BusTime> trace_start;  // microseconds since the epoch
  std::string report_file;
  std::vector<std::string> databases;
};

BusTime wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A word of a scenario line, quoted so that blanks and quotes in it survive.
std::string quoted(const std::string& word) {
  std::string text = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') {
      text += '\\';
    }
    text += c;
  }
  return text + "\"";
}

// Every source's steps, lines numbered on from one source to the next; each
// replay's log is opened, and so checked through, before anything runs.
std::optional<std::vector<ScenarioStep>> parse_sources(const std::vector<StepSource>& sources,
                                                       std::string& error) {
  std::vector<ScenarioStep> steps;
  int first_line = 1;
  for (const StepSource& source : sources) {
    auto part = parse_scenario(source.text, error, source.base_directory, first_line);
    if (!part) {
      error = "scenario " + error;
      return std::nullopt;
    }
    steps.insert(steps.end(), part->begin(), part->end());
    first_line += static_cast<int>(std::count(source.text.begin(), source.text.end(), '\n'));
  }
  for (ScenarioStep& step : steps) {
    if (step.kind == StepKind::replay) {
      step.opened = std::make_shared<Replay>();
      if (!step.opened->open(step.words[0], error)) {
        error = "replay at line " + std::to_string(step.line) + ": " + error;
        return std::nullopt;
      }
    }
  }
  return steps;
}

TraceFile* g_trace = nullptr;           // written out by the last words
const SimulatedHost* g_host = nullptr;  // its logs too

// When the plug-in ends the run (a crash, a hang, an exit, a signal): the trace
// file and the logs as far as they go.
void last_words(const FatalEnd& /*end*/) {
  if (g_trace != nullptr) {
    g_trace->flush();
  }
  std::fflush(tool_output());
  if (g_host != nullptr) {
    write_logs_so_far(tool_output_fd(), *g_host);
  }
}

int report(SimulatedHost& host, Session& session, const TraceExcerpt& trace,
           const std::vector<StepOutcome>& outcomes, report::RunReport* page) {
  int failed = print_outcomes(outcomes);
  std::string error;
  if (page != nullptr && !page->write(host, session, error)) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    ++failed;
  }
  print_trace(trace, host.replays());
  print_log("Application log", host.application_log());
  print_log("Test log", host.test_log());
  print_variables(session);
  for (const std::string& problem : session.tables().problems()) {
    std::fprintf(tool_output(), "host problem: %s\n", problem.c_str());
    ++failed;
  }
  if (host.terminated()) {
    std::fprintf(tool_output(),
                 "\nThe plug-in asked the host to terminate the application (%d times).\n",
                 host.terminate_requests());
  }
  std::fprintf(tool_output(), "\n%s\n", failed == 0 ? "Scenario passed." : "Scenario FAILED.");
  if (!outcomes.empty() && outcomes.back().plugin_fault) {
    std::fflush(tool_output());
    std::fprintf(stderr, "host-simulator: %s\n", outcomes.back().message.c_str());
  }
  return failed == 0 ? 0 : 1;
}

int run(const RunOptions& options) {
  std::string error;
  const auto steps = parse_sources(options.sources, error);
  if (!steps) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<report::RunReport> page;
  if (!options.report_file.empty()) {
    page = std::make_unique<report::RunReport>(options.report_file, options.databases);
    if (!page->prepare(options.plugin, error)) {
      std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
      return 2;
    }
  }
  guard_plugin(options.call_timeout, last_words);
  SimulatedHost host;
  g_host = &host;
  // What the run prints and what its expectations read are gathered as the
  // frames go, from before the plug-in loads: the bus keeps no trace.
  host.bus().keep_trace = false;
  host.limit_logs(kKeptLogLines);
  TraceExcerpt printed;
  host.bus().add_listener(printed);
  FrameExpectations expectations(host.bus(), *steps);
  TraceFile trace;
  if (!options.trace_file.empty()) {
    if (!trace.open(options.trace_file, {options.trace_start.value_or(wall_clock_now()), true},
                    error)) {
      std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
      return 2;
    }
    host.bus().trace_sink = [&trace](const TracedFrame& traced) { trace.write(traced); };
    g_trace = &trace;
  }
  if (page) {
    page->watch(host.bus());
  }
  std::unique_ptr<Session> session;
  try {
    session = Session::open(options.plugin, host, error);
  } catch (const AbilityFault& fault) {
    std::fprintf(stderr, "host-simulator: %s\n", fault_line(fault).c_str());
    return 1;
  }
  if (!session) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 1;
  }
  host.attach(*session);
  if (page) {
    page->watch(host, *session);
  }
  for (const std::string& problem : session->registration_problems()) {
    std::fprintf(tool_output(), "registration problem: %s\n", problem.c_str());
  }
  std::fprintf(tool_output(), "Scenario (%zu steps):\n", steps->size());
  std::function<void(const StepOutcome&)> after_step;
  if (page) {
    after_step = [&page](const StepOutcome& outcome) { page->after_step(outcome); };
  }
  return report(host, *session, printed,
                run_scenario(host, *session, *steps, &expectations, after_step), page.get());
}

// Scenario files, steps and replays in the order they were given.
void collect_sources(CLI::App& command, const std::vector<std::string>& scenarios,
                     const std::vector<std::string>& step_lines,
                     const std::vector<std::string>& replays, RunOptions& options) {
  std::size_t next_scenario = 0;
  std::size_t next_step = 0;
  for (const CLI::Option* option : command.parse_order()) {
    if (option->get_name() == "--scenario") {
      const std::string& path = scenarios[next_scenario++];
      std::string error;
      const auto text = read_user_file(path, error);
      if (!text) {
        throw CLI::ValidationError("--scenario", error);
      }
      const std::size_t slash = path.find_last_of("/\\");
      options.sources.push_back(
          {*text + "\n", slash == std::string::npos ? "." : path.substr(0, slash)});
    } else if (option->get_name() == "--step") {
      options.sources.push_back({step_lines[next_step++] + "\n", ""});
    }
  }
  // Replays start with the run, whatever their place on the line.
  for (auto replay = replays.rbegin(); replay != replays.rend(); ++replay) {
    options.sources.insert(options.sources.begin(), {"replay " + quoted(*replay) + "\n", ""});
  }
}

}  // namespace

void add_run(CLI::App& app, Action& action) {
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
  command->add_option("PLUGIN", options->plugin, "the plug-in file (.mp64)")->required();
  command->add_option("--scenario", *scenarios, "a file of steps, one per line")->type_name("FILE");
  command->add_option("--step", *step_lines, "one step, as a line of a scenario")
      ->type_name("STEP");
  command->add_option("--replay", *replays, "plays a candump log back as frames from other nodes")
      ->type_name("FILE")
      ->check(CLI::ExistingFile);
  CLI::Option* trace =
      command->add_option("--trace", options->trace_file, "writes every frame to a candump log")
          ->type_name("FILE");
  command
      ->add_option("--trace-start", *trace_start,
                   "the trace file's base time, seconds since the epoch (default: now)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 1e11))
      ->needs(trace);
  CLI::Option* report =
      command
          ->add_option("--report", options->report_file,
                       "writes the run as one HTML page: steps, frames decoded, logs, plots")
          ->type_name("FILE");
  command
      ->add_option("--database", options->databases,
                   "decodes the report's frames with this network database (repeatable; "
                   "mp64-messages --json, or any format it reads)")
      ->type_name("DB")
      ->needs(report);
  add_call_timeout(*command, options->call_timeout);
  command->footer(
      "scenario steps, one per line ('#' starts a comment; \"double quotes\" keep blanks):\n"
      "  press KEYS | set NAME VALUE | send ID BYTES | receive ID BYTES | call FUNCTION [ARG...]\n"
      "  advance MS | replay FILE | ecu-record TEXT | ecu-record --hex HEX\n"
      "  ecu-ids REQUEST RESPONSE\n"
      "  expect var NAME VALUE | expect result VALUE\n"
      "  expect frame ID BYTES [within MS] (exactly these bytes; XX: any byte)\n"
      "  expect no frame ID [BYTES] [within MS] | expect frames ID N\n"
      "identifiers in hex: eight digits extended (00000123), up to three standard (123)\n");
  command->callback([=, &action] {
    collect_sources(*command, *scenarios, *step_lines, *replays, *options);
    if (command->count("--trace-start") > 0) {
      options->trace_start = static_cast<BusTime>(std::llround(*trace_start * 1e6));
    }
    action = [options] { return run(*options); };
  });
}

}  // namespace host_simulator::tool
