// The host calls a plug-in on its own threads and unloads it after
// finalize_miniprogram. Host entries called from a thread the plug-in started
// fail (nothing promises they are safe from another thread), and so does such
// a thread still running when finalize_miniprogram has returned (its code is
// about to be unloaded under it). Both name the ability that started the thread.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "checks.h"
#include "exercise.h"
#include "host_simulator/protocol/host_entries.h"
#include "host_simulator/protocol/thread_census.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {
namespace {

// How long a thread told to stop in finalize_miniprogram may take to end.
constexpr auto kGrace = std::chrono::seconds(1);

// Which ability each thread of the plug-in first showed up in: present after
// it returned, or calling the host while it ran.
class ThreadOrigins {
 public:
  // The threads before the plug-in's abilities ran: the host's own, and any
  // the plug-in started while it was loaded (the host does not unload it then).
  bool take_baseline() { return running_threads(host_threads_); }

  void before(const std::string& ability) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = ability;
  }

  // Threads new since the last look were started during `ability`.
  void after(const std::string& ability) {
    std::set<OsThreadId> now;
    const bool known = running_threads(now);
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.clear();
    if (known) {
      for (const OsThreadId id : now) {
        if (host_threads_.count(id) == 0) {
          started_in_.emplace(id, ability);
        }
      }
    }
  }

  // On the plug-in's thread, as it calls `entry`.
  void foreign_call(HostEntryId entry) {
    const OsThreadId id = this_os_thread();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!running_.empty()) {
      started_in_.emplace(id, running_);
    }
    callers_[entry].insert(id);
  }

  // "Start", or "Start and on_shortcut_Go": where the threads were started.
  std::string origins(const std::set<OsThreadId>& threads) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> names;
    for (const OsThreadId id : threads) {
      const auto it = started_in_.find(id);
      names.insert(it != started_in_.end() ? it->second : "an unknown ability");
    }
    std::string text;
    std::size_t left = names.size();
    for (const std::string& name : names) {
      text += name + (--left > 1 ? ", " : left == 1 ? " and " : "");
    }
    return text;
  }

  std::set<OsThreadId> callers(HostEntryId entry) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = callers_.find(entry);
    return it != callers_.end() ? it->second : std::set<OsThreadId>{};
  }

  // The plug-in's threads running now.
  std::set<OsThreadId> plugin_threads() const {
    std::set<OsThreadId> now;
    if (!running_threads(now)) {
      return {};
    }
    for (const OsThreadId id : host_threads_) {
      now.erase(id);
    }
    return now;
  }

 private:
  mutable std::mutex mutex_;
  std::set<OsThreadId> host_threads_;
  std::string running_;
  std::map<OsThreadId, std::string> started_in_;
  std::map<HostEntryId, std::set<OsThreadId>> callers_;
};

struct Host {
  ThreadOrigins origins;
  ProbingHost services;
  Running running{services};
};

}  // namespace

void threads(CheckContext& c) {
  auto host = std::make_unique<Host>();
  ThreadOrigins& origins = host->origins;
  host->running.tables.watch_foreign_calls(
      [&origins](HostEntryId entry) { origins.foreign_call(entry); });
  if (!host->running.start(c)) {
    return;
  }
  const bool census = origins.take_baseline();
  VariableStore variables;
  ExerciseHooks hooks;
  hooks.before_ability = [&](const std::string& ability) { origins.before(ability); };
  hooks.after_ability = [&](const std::string& ability) { origins.after(ability); };
  const std::string escaped = exercise(c, host->running.registered, variables, 4, hooks);
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
  c.step("finalize_miniprogram");
  origins.before("finalize_miniprogram");
  host->running.registered.plugin().finalize_miniprogram();
  origins.after("finalize_miniprogram");
  const long calls_at_finalize = host->running.tables.foreign_calls();
  std::set<OsThreadId> left = origins.plugin_threads();
  for (auto deadline = std::chrono::steady_clock::now() + kGrace;
       !left.empty() && std::chrono::steady_clock::now() < deadline;
       left = origins.plugin_threads()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const HostEntry& entry : kHostEntries) {
    const std::set<OsThreadId> callers = origins.callers(entry.id);
    if (!callers.empty()) {
      const std::string name = entry.name;
      std::string line = name + " called from a thread the host did not start";
      for (const std::string& problem : host->running.tables.problems()) {
        if (HostTables::is_foreign_thread_problem(problem) && problem.rfind(name + " ", 0) == 0) {
          line = problem;  // the host's own words, with what became of the call
        }
      }
      c.fail(line + " (a thread started during " + origins.origins(callers) + ")");
    }
  }
  if (census && !left.empty()) {
    const long calls_after = host->running.tables.foreign_calls() - calls_at_finalize;
    c.fail(std::to_string(left.size()) + " thread(s) the plug-in started during " +
           origins.origins(left) + " still run " +
           std::to_string(std::chrono::seconds(kGrace).count()) +
           " s after finalize_miniprogram returned" +
           (calls_after > 0
                ? ", and called the host " + std::to_string(calls_after) + " times after it"
                : "") +
           "; the host unloads the plug-in then");
    // Its code and the host's entries stay for those threads till the process ends.
    static_cast<void>(host.release());
  }
}

}  // namespace host_simulator::checks
