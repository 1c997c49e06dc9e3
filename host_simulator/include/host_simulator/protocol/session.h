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
  // `beside`: a plug-in already in this host, whose tables and system variables
  // this one shares; `label` names this one in a host of several ("" for one).
  static std::unique_ptr<Session> open(const std::string& path, HostServices& services,
                                       std::string& error, const Session* beside = nullptr,
                                       const std::string& label = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] const PluginDescription& description() const { return description_; }
  // What the host found wrong in the registration; the session runs anyway.
  [[nodiscard]] const std::vector<std::string>& registration_problems() const {
    return registration_problems_;
  }
  VariableStore& variables() { return *variables_; }
  HostTables& tables() { return *tables_; }
  // The plug-in's name in a host of several, else "".
  [[nodiscard]] const std::string& label() const { return label_; }
  // What names this plug-in in faults and problems: null in a host of one.
  [[nodiscard]] const std::string* named() const { return label_.empty() ? nullptr : &label_; }
  const PluginExports& plugin() const { return library_->exports(); }

  // Calls a custom function by name with command-line style arguments.
  std::optional<std::int32_t> call(const std::string& function,
                                   const std::vector<std::string>& words, std::string& error);

 private:
  Session(std::unique_ptr<PluginLibrary> library, HostServices& services, const Session* beside,
          std::string label);

  std::unique_ptr<PluginLibrary> library_;
  std::string label_;
  // Shared by every plug-in of one host.
  std::shared_ptr<HostTables> tables_;
  std::shared_ptr<VariableStore> variables_;
  PluginDescription description_;
  std::vector<std::string> registration_problems_;
  std::size_t threads_at_start_ = 0;  // of the process, once initialize_miniprogram returned
};

// A custom function of one of a host's plug-ins (in load order), by its name,
// or as "Plugin:Name" where two of them offer that name.
std::optional<std::int32_t> call_custom(const std::vector<Session*>& sessions,
                                        const std::string& function,
                                        const std::vector<std::string>& words, std::string& error);

// What names each plug-in in a host of several: its file's name without folder
// and extension ("crc#2" for a second copy); "" for each when there is one.
std::vector<std::string> plugin_labels(const std::vector<std::string>& paths);

}  // namespace host_simulator
