#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "commands.h"
#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "run_output.h"

namespace host_simulator::tool {
namespace {

// Steps from one place: a scenario file (relative replay files from its
// folder) or the command line.
struct StepSource {
  std::string text;
  std::string base_directory;
};

struct RunOptions {
  std::vector<StepSource> sources;
  std::string trace_file;
  std::optional<BusTime> trace_start;  // microseconds since the epoch
};

// "1700000000" or "1700000000.25": seconds since the epoch, to the microsecond.
std::optional<BusTime> parse_seconds(const std::string& text) {
  try {
    std::size_t used = 0;
    const double seconds = std::stod(text, &used);
    if (used != text.size() || !(seconds >= 0) || seconds > 1e11) {
      return std::nullopt;
    }
    return static_cast<BusTime>(std::llround(seconds * 1e6));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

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
      const std::size_t slash = value.find_last_of("/\\");
      run.sources.push_back(
          {content.str() + "\n", slash == std::string::npos ? "." : value.substr(0, slash)});
    } else if (o == "--step") {
      run.sources.push_back({value + "\n", ""});
    } else if (o == "--trace") {
      run.trace_file = value;
    } else if (o == "--replay") {
      run.sources.insert(run.sources.begin(), {"replay " + quoted(value) + "\n", ""});
    } else if (o == "--trace-start") {
      run.trace_start = parse_seconds(value);
      if (!run.trace_start) {
        std::fprintf(stderr,
                     "host-simulator: --trace-start takes seconds since the epoch, got '%s'\n",
                     value.c_str());
        return false;
      }
    } else {
      std::fprintf(stderr, "host-simulator: unknown option '%s' for run\n", o.c_str());
      return false;
    }
  }
  return true;
}

// Every source's steps, lines numbered on from one source to the next.
std::optional<std::vector<ScenarioStep>> parse_sources(const std::vector<StepSource>& sources,
                                                       std::string& error) {
  std::vector<ScenarioStep> steps;
  int first_line = 1;
  for (const StepSource& source : sources) {
    auto part = parse_scenario(source.text, error, source.base_directory, first_line);
    if (!part) {
      return std::nullopt;
    }
    steps.insert(steps.end(), part->begin(), part->end());
    first_line += static_cast<int>(std::count(source.text.begin(), source.text.end(), '\n'));
  }
  return steps;
}

}  // namespace

int run(const std::string& plugin, const std::vector<std::string>& options) {
  RunOptions run_options;
  if (!read_run_options(options, run_options)) {
    return 2;
  }
  std::string error;
  const auto steps = parse_sources(run_options.sources, error);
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
  std::ofstream trace_out;
  if (!run_options.trace_file.empty()) {
    trace_out.open(run_options.trace_file);
    if (!trace_out) {
      std::fprintf(stderr, "host-simulator: cannot write trace file '%s'\n",
                   run_options.trace_file.c_str());
      return 2;
    }
    const TraceFormat format{run_options.trace_start.value_or(wall_clock_now()), true};
    host.bus().trace_sink = [&trace_out, format](const TracedFrame& traced) {
      trace_out << candump_line(traced, format) << '\n';
    };
  }
  for (const std::string& problem : session->registration_problems()) {
    std::printf("registration problem: %s\n", problem.c_str());
  }

  std::printf("Scenario (%zu steps):\n", steps->size());
  int failed = print_outcomes(run_scenario(host, *session, *steps));

  print_trace(host.bus(), host.replays());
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
