// A plug-in running in the simulated host: loaded, registered, its variables
// bound and its tables handed over, ready for its abilities to be called.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/protocol/host_services.h"
#include "host_simulator/protocol/host_tables.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/transcript.h"
#include "host_simulator/protocol/variables.h"

namespace host_simulator {

class Session {
 public:
  // Null with `error` set when the file does not load or refuses registration.
  static std::unique_ptr<Session> open(const std::string& path, HostServices& services,
                                       std::string& error);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] const PluginDescription& description() const { return description_; }
  // What the host found wrong in the registration; the session runs anyway.
  [[nodiscard]] const std::vector<std::string>& registration_problems() const {
    return registration_problems_;
  }
  VariableStore& variables() { return variables_; }
  HostTables& tables() { return tables_; }
  const PluginExports& plugin() const { return library_->exports(); }

  // Calls a custom function by name with command-line style arguments.
  std::optional<std::int32_t> call(const std::string& function,
                                   const std::vector<std::string>& words, std::string& error);

 private:
  Session(std::unique_ptr<PluginLibrary> library, HostServices& services);

  std::unique_ptr<PluginLibrary> library_;
  HostTables tables_;
  VariableStore variables_;
  PluginDescription description_;
  std::vector<std::string> registration_problems_;
  std::size_t threads_at_start_ = 0;  // of the process, once initialize_miniprogram returned
};

}  // namespace host_simulator
