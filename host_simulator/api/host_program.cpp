// A program of its own that hosts plug-ins: its console, its fault reports,
// the step its user is at, the deadline of calls and the files it names.
#include "host_program.h"

#include <atomic>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/user_file.h"
#include "host_simulator/validation/child_process.h"
#include "mp64/simulator.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

std::atomic<bool> g_contained{false};
void (*g_last_words)(const FatalEnd&) = nullptr;

std::atomic<void (*)(const hs::FatalEnd&)> g_scenario_last_words{nullptr};
std::atomic<void (*)(const hs::FatalEnd&)> g_live_logs{nullptr};

void pass_last_words(const hs::FatalEnd& end) {
  if (auto* scenario = g_scenario_last_words.load()) {
    scenario(end);
  } else if (auto* live_logs = g_live_logs.load()) {
    live_logs(end);
  }
  if (g_last_words != nullptr) {
    g_last_words({static_cast<FatalKind>(end.kind), end.ability, end.line, end.status});
  }
}

}  // namespace

static_assert(static_cast<int>(FatalKind::interrupted) ==
                  static_cast<int>(hs::EndKind::interrupted),
              "FatalKind follows the reports' kinds one to one");

bool faults_contained() { return g_contained; }

void report_library_faults() {
  static const bool reporting = (hs::report_plugin_crashes(pass_last_words), true);
  (void)reporting;
}

void set_live_logs_writer(void (*write)(const hs::FatalEnd&)) { g_live_logs = write; }

void set_scenario_last_words(void (*last_words)(const hs::FatalEnd&)) {
  g_scenario_last_words = last_words;
}

void contain_faults(double call_timeout_seconds, void (*last_words)(const FatalEnd&)) {
  hs::capture_plugin_console();
  set_call_timeout(call_timeout_seconds);
  g_last_words = last_words;
  g_contained = true;
  hs::report_crashes(pass_last_words);
}

std::FILE* tool_output() { return hs::tool_output(); }

int tool_output_fd() { return hs::tool_output_fd(); }

void finish_plugin_console() { hs::finish_plugin_console(); }

void write_all(int fd, const char* text, std::size_t n) noexcept { hs::write_all(fd, text, n); }

void set_step(const std::string& where) {
  // A fault's report reads it from a handler: it stays put until the next step.
  static std::string step;
  hs::set_current_step(nullptr);
  step = where;
  hs::set_current_step(where.empty() ? nullptr : &step);
}

std::string beside_program(const std::string& file_name) {
  return hs::executable_directory() + file_name;
}

std::string running_program() { return hs::executable_path(); }

void check_readable_file(const std::string& path) {
  std::string error;
  if (!hs::check_readable_file(path, error)) {
    throw Error(error);
  }
}

std::string read_user_file(const std::string& path) {
  std::string error;
  auto text = hs::read_user_file(path, error);
  if (!text) {
    throw Error(error);
  }
  return *std::move(text);
}

void set_call_timeout(double seconds) {
  if (!(seconds >= 0)) {
    throw Error("a call timeout is 0 (none) or more seconds");
  }
  hs::set_call_timeout(seconds);
}
}  // namespace mp64
