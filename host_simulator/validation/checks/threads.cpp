// The host calls a plug-in on its own threads and unloads it after
// finalize_miniprogram: host entries called from a thread the plug-in started
// are a warning, and such a thread still running when finalize_miniprogram
// has returned fails (its code is about to be unloaded under it).
#include <chrono>
#include <memory>
#include <thread>

#include "checks.h"
#include "exercise.h"
#include "probing_host.h"
#include "running_plugin.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

namespace host_simulator::checks {
namespace {

// Threads of this process now, or -1 when the system does not say.
long running_threads() {
#if defined(_WIN32)
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  long count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
#else
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
#endif
}

// How long a thread told to stop in finalize_miniprogram may take to end.
constexpr auto kGrace = std::chrono::seconds(1);

struct Host {
  ProbingHost services;
  Running running{services};
};

}  // namespace

void threads(CheckContext& c) {
  auto host = std::make_unique<Host>();
  if (!host->running.start(c)) {
    return;
  }
  const long before = running_threads();
  VariableStore variables;
  const std::string escaped = exercise(c, host->running.registered, variables, 4);
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
  c.step("finalize_miniprogram");
  host->running.registered.plugin().finalize_miniprogram();
  const long calls_at_finalize = host->running.tables.foreign_calls();
  long now = running_threads();
  for (auto deadline = std::chrono::steady_clock::now() + kGrace;
       now > before && std::chrono::steady_clock::now() < deadline; now = running_threads()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const std::string& problem : host->running.tables.problems()) {
    if (HostTables::is_foreign_thread_problem(problem)) {
      c.warn(problem);
    }
  }
  if (before >= 0 && now > before) {
    const long calls_after = host->running.tables.foreign_calls() - calls_at_finalize;
    c.fail(std::to_string(now - before) + " thread(s) the plug-in started still run " +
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
