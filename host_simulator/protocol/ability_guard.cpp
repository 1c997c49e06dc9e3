#include "host_simulator/protocol/ability_guard.h"

#include <atomic>

#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"

namespace host_simulator {
namespace {

// Read by the crash handler and the deadline's watchdog, so atomic pointers to
// texts that outlive the call.
std::atomic<const std::string*> g_ability{nullptr};
std::atomic<const std::string*> g_step{nullptr};
std::atomic<const std::string*> g_plugin{nullptr};
// Per thread, so that a thread the plug-in started is told from the host's own.
thread_local int t_depth = 0;

}  // namespace

AbilityScope::AbilityScope(const std::string& ability) : previous_(g_ability.load()) {
  ++t_depth;
  g_ability = &ability;
  if (previous_ == nullptr) {
    call_started();
  }
}

AbilityScope::~AbilityScope() {
  if (previous_ == nullptr) {
    call_finished();
    flush_plugin_console();
  }
  g_ability = previous_;
  --t_depth;
}

const std::string* current_ability() { return g_ability.load(); }

PluginScope::PluginScope(const std::string* plugin) : previous_(g_plugin.load()) {
  g_plugin = plugin;
}

PluginScope::~PluginScope() { g_plugin = previous_; }

const std::string* current_plugin() { return g_plugin.load(); }

std::string qualified_ability(const std::string& ability) {
  const std::string* plugin = current_plugin();
  return plugin != nullptr ? *plugin + ":" + ability : ability;
}

bool inside_ability_on_this_thread() { return t_depth > 0; }

void set_current_step(const std::string* step) { g_step = step; }

const std::string* current_step() { return g_step.load(); }

std::string fault_line(const AbilityFault& fault) {
  std::string line = fault.ability() + " let an exception out";
  if (const std::string* step = current_step()) {
    line += " " + *step;
  }
  return line + (fault.detail().empty() ? "" : ": " + fault.detail());
}

}  // namespace host_simulator
