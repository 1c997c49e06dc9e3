#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "host_simulator/candump_trace.h"
#include "host_simulator/scenario.h"
#include "host_simulator/simulated_host.h"

namespace host_simulator::tool {
namespace {

std::string seconds(BusTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, t / 1000000, t % 1000000);
  return text;
}

void print_log(const char* title, const std::vector<TimedLog>& log) {
  std::printf("\n%s:%s\n", title, log.empty() ? " (empty)" : "");
  for (const TimedLog& entry : log) {
    const LogRecord& r = entry.record;
    if (r.file == "(null)" && r.function == "(null)") {
      std::printf("  [%s] level %d: %s\n", seconds(entry.time).c_str(), r.level, r.message.c_str());
    } else {
      std::printf("  [%s] %s:%d %s() level %d: %s\n", seconds(entry.time).c_str(), r.file.c_str(),
                  r.line, r.function.c_str(), r.level, r.message.c_str());
    }
  }
}

}  // namespace

int run(const std::string& plugin, const std::vector<std::string>& options) {
  std::string scenario_text;
  std::string trace_file;
  std::string error;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    if (i + 1 >= options.size()) {
      std::fprintf(stderr, "host-simulator: %s needs a value\n", o.c_str());
      return 2;
    }
    const std::string& value = options[++i];
    if (o == "--scenario") {
      std::ifstream file(value);
      if (!file) {
        std::fprintf(stderr, "host-simulator: cannot read scenario file '%s'\n", value.c_str());
        return 2;
      }
      std::stringstream content;
      content << file.rdbuf();
      scenario_text += content.str() + "\n";
    } else if (o == "--step") {
      scenario_text += value + "\n";
    } else if (o == "--trace") {
      trace_file = value;
    } else {
      std::fprintf(stderr, "host-simulator: unknown option '%s' for run\n", o.c_str());
      return 2;
    }
  }
  const auto steps = parse_scenario(scenario_text, error);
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
  const std::vector<StepOutcome> outcomes = run_scenario(host, *session, *steps);
  int failed = 0;
  for (const StepOutcome& o : outcomes) {
    std::printf("  %s line %d: %s%s%s\n", o.failed ? "FAILED" : "ok    ", o.step->line,
                o.step->text.c_str(), o.message.empty() ? "" : "  ->  ", o.message.c_str());
    failed += o.failed ? 1 : 0;
  }

  std::printf(
      "\nTrace (candump log format, virtual time; Tx from the host side, Rx from nodes):\n");
  std::ofstream trace_out;
  if (!trace_file.empty()) {
    trace_out.open(trace_file);
    if (!trace_out) {
      std::fprintf(stderr, "host-simulator: cannot write trace file '%s'\n", trace_file.c_str());
      return 2;
    }
  }
  for (const TracedFrame& traced : host.bus().trace()) {
    const std::string line = candump_line(traced);
    // Tx: sent by the plug-in or the user through the host; Rx: sent by a simulated node.
    std::printf("  %s  %s\n", traced.from_host ? "Tx" : "Rx", line.c_str());
    if (trace_out) {
      trace_out << line << "\n";
    }
  }
  print_log("Application log", host.application_log());
  print_log("Test log", host.test_log());

  std::printf("\nVariables:\n");
  for (const auto& [name, v] : session->variables().all()) {
    if (v->type_code == 0) {
      std::printf("  %-12s = %d\n", name.c_str(), v->integer);
    } else {
      std::printf("  %-12s = \"%s\"\n", name.c_str(), v->text.c_str());
    }
  }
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
