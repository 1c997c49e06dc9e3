#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "run_output.h"

namespace host_simulator::tool {
namespace {

struct RunOptions {
  std::string scenario_text;
  std::string trace_file;
};

// False, with the reason printed, on a bad option.
bool read_run_options(const std::vector<std::string>& options, RunOptions& run) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    if (i + 1 >= options.size()) {
      std::fprintf(stderr, "host-simulator: %s needs a value\n", o.c_str());
      return false;
    }
    const std::string& value = options[++i];
    if (o == "--scenario") {
      std::ifstream file(value);
      if (!file) {
        std::fprintf(stderr, "host-simulator: cannot read scenario file '%s'\n", value.c_str());
        return false;
      }
      std::stringstream content;
      content << file.rdbuf();
      run.scenario_text += content.str() + "\n";
    } else if (o == "--step") {
      run.scenario_text += value + "\n";
    } else if (o == "--trace") {
      run.trace_file = value;
    } else {
      std::fprintf(stderr, "host-simulator: unknown option '%s' for run\n", o.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int run(const std::string& plugin, const std::vector<std::string>& options) {
  RunOptions run_options;
  if (!read_run_options(options, run_options)) {
    return 2;
  }
  std::string error;
  const auto steps = parse_scenario(run_options.scenario_text, error);
  if (!steps) {
    std::fprintf(stderr, "host-simulator: scenario %s\n", error.c_str());
    return 2;
  }

  SimulatedHost host;
  auto session = Session::open(plugin, host, error);
  if (!session) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 1;
  }
  host.attach(*session);
  for (const std::string& problem : session->registration_problems()) {
    std::printf("registration problem: %s\n", problem.c_str());
  }

  std::printf("Scenario (%zu steps):\n", steps->size());
  int failed = print_outcomes(run_scenario(host, *session, *steps));

  std::ofstream trace_out;
  if (!run_options.trace_file.empty()) {
    trace_out.open(run_options.trace_file);
    if (!trace_out) {
      std::printf(
          "\nTrace (candump log format, virtual time; Tx from the host side, Rx from nodes):\n");
      std::fprintf(stderr, "host-simulator: cannot write trace file '%s'\n",
                   run_options.trace_file.c_str());
      return 2;
    }
  }
  print_trace(host.bus(), trace_out.is_open() ? &trace_out : nullptr);
  print_log("Application log", host.application_log());
  print_log("Test log", host.test_log());
  print_variables(*session);
  for (const std::string& problem : session->tables().problems()) {
    std::printf("host problem: %s\n", problem.c_str());
    ++failed;
  }
  if (host.terminated()) {
    std::printf("\nThe plug-in asked the host to terminate the application (%d times).\n",
                host.terminate_requests());
  }
  std::printf("\n%s\n", failed == 0 ? "Scenario passed." : "Scenario FAILED.");
  return failed == 0 ? 0 : 1;
}

}  // namespace host_simulator::tool
