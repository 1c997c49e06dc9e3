// The host's 24744-byte table block: the named entries at their offsets, the
// handles they check, and a trap in every other slot that records the call
// instead of crashing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/host_tables.h"
#include "host_simulator/protocol/host_services.h"

namespace host_simulator {

// One block per simulated host. Entries reach the block that is active, the
// most recently constructed one still alive.
class HostTables {
 public:
  explicit HostTables(HostServices& services);
  ~HostTables();
  HostTables(const HostTables&) = delete;
  HostTables& operator=(const HostTables&) = delete;

  [[nodiscard]] const TOrvTables* block() const { return block_.get(); }
  [[nodiscard]] const void* app_handle() const { return &app_handle_; }
  [[nodiscard]] const void* test_handle() const { return &test_handle_; }

  // Calls the plug-in made that the host does not expect: trap slots, wrong
  // handles, null frames. Each is a readable line.
  [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }
  void clear_problems() { problems_.clear(); }

  // Used by the entries.
  static HostTables* active();
  void report(std::string problem) { problems_.push_back(std::move(problem)); }
  HostServices& services() { return services_; }

 private:
  std::unique_ptr<TOrvTables> block_;
  char app_handle_ = 'a';
  char test_handle_ = 't';
  HostServices& services_;
  std::vector<std::string> problems_;
  HostTables* previous_;
};

}  // namespace host_simulator
