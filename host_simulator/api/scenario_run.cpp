#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "change_log.h"
#include "host_program.h"
#include "host_simulator/bus/logs_so_far.h"
#include "host_simulator/bus/replay.h"
#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/bus/trace_file.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_names.h"
#include "host_simulator/report/run_report.h"
#include "mp64/simulator.h"
#include "run_output.h"

namespace host_simulator::running {
namespace {

using StepSource = mp64::ScenarioSource;

BusTime wall_clock_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every source's steps, lines numbered on from one source to the next; each
// replay's log is opened, and so checked through, before anything runs.
std::optional<std::vector<ScenarioStep>> parse_sources(const std::vector<StepSource>& sources,
                                                       bool refuse_skipped, std::string& error) {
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
      if (!step.opened->open(step.words[0], error, refuse_skipped)) {
        error = "replay at line " + std::to_string(step.line) + ": " + error;
        return std::nullopt;
      }
    }
  }
  return steps;
}

// The plug-ins of a run, unloaded last first.
struct LoadedPlugins {
  std::vector<std::unique_ptr<Session>> sessions;
  ~LoadedPlugins() {
    while (!sessions.empty()) {
      sessions.pop_back();
    }
  }
  LoadedPlugins() = default;
  LoadedPlugins(const LoadedPlugins&) = delete;
  LoadedPlugins& operator=(const LoadedPlugins&) = delete;
  [[nodiscard]] Session* first() const {
    return sessions.empty() ? nullptr : sessions.front().get();
  }
};

// Loads each plug-in into the host in order; false with `why` when one does not load.
bool load_plugins(const std::vector<std::string>& plugins, SimulatedHost& host,
                  LoadedPlugins& loaded, std::string& why) {
  const std::vector<std::string> labels = plugin_labels(plugins);
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    std::string error;
    std::unique_ptr<Session> next;
    try {
      next = Session::open(plugins[i], host, error, loaded.first(), labels[i]);
    } catch (const AbilityFault& fault) {
      why = fault_line(fault);
      return false;
    }
    if (!next) {
      why = error;
      return false;
    }
    host.attach(*next);
    loaded.sessions.push_back(std::move(next));
  }
  return true;
}

TraceFile* g_trace = nullptr;           // written out by the last words
ChangeLog* g_changes = nullptr;         // so are the variables' changes
const SimulatedHost* g_host = nullptr;  // its logs too
report::RunReport* g_page = nullptr;    // and the page, up to the end

// When the plug-in ends the run (a crash, a hang, an exit, a signal): the trace
// file, the page and the logs as far as they go.
void last_words(const FatalEnd& end) {
  if (g_trace != nullptr) {
    g_trace->flush();
  }
  if (g_changes != nullptr) {
    g_changes->flush();
  }
  if (g_page != nullptr) {
    g_page->write_at_fatal_end(end);
  }
  std::fflush(tool_output());
  if (g_host != nullptr) {
    write_logs_so_far(tool_output_fd(), *g_host);
  }
}

// Each host problem once, with how often it came; those that fail the run counted.
int print_host_problems(const HostProblems& problems, bool strict) {
  int failed = 0;
  for (const HostProblem& p : problems.kept()) {
    std::fprintf(tool_output(), "host problem: %s\n", p.text.c_str());
    if (p.count > 1) {
      std::fprintf(tool_output(), "  (%zu times)\n", p.count);
    }
    failed += strict || !p.warning ? 1 : 0;
  }
  if (problems.more() > 0) {
    std::fprintf(tool_output(), "host problem: %s\n", more_problems_line(problems.more()).c_str());
    failed += strict || problems.failing() ? 1 : 0;
  }
  return failed;
}

int report(SimulatedHost& host, Session& session, const TraceExcerpt& trace,
           const std::vector<StepOutcome>& outcomes, report::RunReport* page, bool strict) {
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
  failed += print_host_problems(session.tables().record(), strict);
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

std::vector<mp64::StepResult> step_results(const std::vector<StepOutcome>& outcomes) {
  std::vector<mp64::StepResult> results;
  for (const StepOutcome& outcome : outcomes) {
    mp64::StepResult step;
    if (outcome.step != nullptr) {
      step.line = outcome.step->line;
      step.text = outcome.step->text;
    }
    step.failed = outcome.failed;
    step.message = outcome.message;
    results.push_back(std::move(step));
  }
  return results;
}

// Opens the trace and the changes file the settings ask for, both written as the run goes.
bool open_outputs(const mp64::ScenarioSettings& options, SimulatedHost& host, TraceFile& trace,
                  ChangeLog& changes, std::string& error) {
  if (!options.trace_file.empty()) {
    if (!trace.open(options.trace_file, {options.trace_start_us.value_or(wall_clock_now()), true},
                    error)) {
      return false;
    }
    host.bus().trace_sink = [&trace](const TracedFrame& traced) { trace.write(traced); };
    g_trace = &trace;
  }
  if (!options.changes_file.empty()) {
    if (!changes.open(options.changes_file, error)) {
      return false;
    }
    g_changes = &changes;
  }
  return true;
}

// The report page, open and written as the run goes; null with the error when it cannot be.
std::unique_ptr<report::RunReport> open_page(const std::vector<std::string>& plugins,
                                             const mp64::ScenarioSettings& options,
                                             const std::vector<ScenarioStep>& steps,
                                             std::string& error) {
  auto page = std::make_unique<report::RunReport>(options.report_file, options.databases);
  std::string names;
  for (const std::string& plugin : plugins) {
    names += (names.empty() ? "" : " ") + plugin;
  }
  if (!page->prepare(names, error) || !page->open(error)) {
    return nullptr;
  }
  page->expect_steps(&steps);
  return page;
}

// A plug-in that does not load is named, and still leaves a page that says why.
void not_loaded(const std::string& why, report::RunReport* page) {
  std::fprintf(stderr, "host-simulator: %s\n", why.c_str());
  if (page != nullptr) {
    report::RunEnd ended;
    ended.kind = "did not load";
    ended.what = why.c_str();
    page->write_ended(ended);
  }
}

int run(const std::vector<std::string>& plugins, const mp64::ScenarioSettings& options,
        std::vector<mp64::StepResult>& results) {
  if (const std::string twice = repeated_plugin(plugins); !twice.empty()) {
    std::fprintf(stderr, "host-simulator: %s\n", repeated_plugin_text(twice).c_str());
    return 2;
  }
  std::vector<StepOutcome> outcomes;
  std::string error;
  const auto steps =
      parse_sources(options.sources, options.refuse_skipped_frames || options.strict, error);
  if (!steps) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<report::RunReport> page;
  if (!options.report_file.empty() && !(page = open_page(plugins, options, *steps, error))) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 2;
  }
  if (!mp64::faults_contained()) {  // a test program: faults inside an ability reported
    mp64::report_library_faults();
  }
  mp64::set_scenario_last_words(last_words);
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
  ChangeLog changes;
  if (!open_outputs(options, host, trace, changes, error)) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 2;
  }
  if (page) {
    page->watch(host.bus());
    g_page = page.get();
  }
  struct PageGone {  // the last words do not reach a page that is gone
    ~PageGone() { g_page = nullptr; }
  } page_gone;
  LoadedPlugins loaded;
  if (std::string why; !load_plugins(plugins, host, loaded, why)) {
    not_loaded(why, page.get());
    return 1;
  }
  Session& session = *loaded.first();  // its tables and variables are every plug-in's
  if (!options.changes_file.empty()) {
    changes.watch(host, session);
  }
  if (page) {
    page->watch(host, session);
  }
  for (const auto& each : loaded.sessions) {
    for (const std::string& problem : each->registration_problems()) {
      std::fprintf(tool_output(), "registration problem: %s\n", problem.c_str());
    }
  }
  std::fprintf(tool_output(), "Scenario (%zu steps):\n", steps->size());
  std::function<void(const StepOutcome&)> after_step;
  if (page) {
    after_step = [&page](const StepOutcome& outcome) { page->after_step(outcome); };
  }
  outcomes = run_scenario(host, session, *steps, &expectations, after_step, options.strict);
  results = step_results(outcomes);  // while the steps they point to are there
  return report(host, session, printed, outcomes, page.get(), options.strict);
}

// What is pending is written by the last words of a fault: not after the run.
struct RunInProgress {
  ~RunInProgress() {
    mp64::set_scenario_last_words(nullptr);
    g_trace = nullptr;
    g_changes = nullptr;
    g_host = nullptr;
    g_page = nullptr;
  }
};

}  // namespace
}  // namespace host_simulator::running

namespace mp64 {

ScenarioRun run_scenario(const std::string& plugin, const ScenarioSettings& settings) {
  return run_scenario(std::vector<std::string>{plugin}, settings);
}

ScenarioRun run_scenario(const std::vector<std::string>& plugins,
                         const ScenarioSettings& settings) {
  namespace hr = host_simulator::running;
  ScenarioRun result;
  const hr::RunInProgress in_progress;
  result.status = hr::run(plugins, settings, result.steps);
  return result;
}

}  // namespace mp64
