// A program of its own that hosts plug-ins: its console, its fault reports and
// the step its user is at.
#include "host_program.h"

#include <atomic>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"
#include "mp64/simulator.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

std::atomic<bool> g_contained{false};
void (*g_last_words)(const FatalEnd&) = nullptr;

void pass_last_words(const hs::FatalEnd& end) {
  if (g_last_words != nullptr) {
    g_last_words({static_cast<FatalKind>(end.kind), end.ability, end.line, end.status});
  }
}

}  // namespace

static_assert(static_cast<int>(FatalKind::interrupted) ==
                  static_cast<int>(hs::EndKind::interrupted),
              "FatalKind follows the reports' kinds one to one");

bool faults_contained() { return g_contained; }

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

}  // namespace mp64
