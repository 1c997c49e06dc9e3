// The host's 24744-byte table block: the named entries at their offsets, the
// handles they check, and a trap in every other slot that records the call
// instead of crashing.
#pragma once

#include <atomic>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/host_tables.h"
#include "host_simulator/protocol/host_problems.h"
#include "host_simulator/protocol/host_services.h"

namespace host_simulator {

// One block per simulated host. Entries reach the block that is active, the
// most recently constructed one still alive.
//
// Entries may be called from any thread. The host's threads are the one that
// built the block and any thread inside a call the host made into the plug-in;
// a call from another thread (one the plug-in started) is reported once per
// entry and not carried out, except that the signal setter still writes the
// caller's bytes. Such a call never touches the services, so they need no lock.
class HostTables {
 public:
  explicit HostTables(HostServices& services);
  ~HostTables();
  HostTables(const HostTables&) = delete;
  HostTables& operator=(const HostTables&) = delete;

  [[nodiscard]] const TOrvTables* block() const { return block_.get(); }
  [[nodiscard]] const void* app_handle() const { return &app_handle_; }
  [[nodiscard]] const void* test_handle() const { return &test_handle_; }

  // The session's host problems: calls the plug-in made that the host does not
  // expect (trap slots, wrong handles, null frames, foreign threads) and what
  // its services report (a value that does not fit its signal). Each is a
  // readable line, repeats kept once (see HostProblems).
  // A copy: another thread may add to them meanwhile.
  [[nodiscard]] std::vector<std::string> problems() const;
  [[nodiscard]] HostProblems record() const;
  [[nodiscard]] std::size_t problem_total() const;
  void clear_problems();
  // Calls of any entry from threads the host did not start, all counted.
  [[nodiscard]] long foreign_calls() const { return foreign_calls_.load(); }

  // Told of every call from a thread the host did not start, on that thread
  // and under the block's lock, so it must not call back into the block.
  void watch_foreign_calls(std::function<void(HostEntryId)> watcher);

  // Whether a line of problems() is one of report_foreign_call's.
  static bool is_foreign_thread_problem(const std::string& problem);

  // Used by the entries.
  static HostTables* active();
  void report(std::string problem, bool warning = false);
  HostServices& services() { return services_; }
  // Whether the calling thread is one of the host's (see above).
  [[nodiscard]] bool on_host_thread() const;
  // Counts a call from a thread the host did not start; the first per entry is reported.
  void report_foreign_call(HostEntryId entry);

 private:
  std::unique_ptr<TOrvTables> block_;
  char app_handle_ = 'a';
  char test_handle_ = 't';
  HostServices& services_;
  mutable std::mutex mutex_;  // guards problems_, foreign_reported_ and foreign_watcher_
  HostProblems problems_;
  std::bitset<32> foreign_reported_;
  std::function<void(HostEntryId)> foreign_watcher_;
  std::atomic<long> foreign_calls_{0};
  std::thread::id owner_;
  HostTables* previous_;
};

}  // namespace host_simulator
