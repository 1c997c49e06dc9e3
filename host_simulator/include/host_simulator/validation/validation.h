// The host's validation of a plug-in file, as named cases. Each check
// loads the plug-in afresh, so each can run alone, in a child process of its
// own, and be repeated from the printed seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_simulator {

enum class CheckStatus { passed, warning, skipped, failed, crashed };
const char* status_text(CheckStatus status);

struct CheckInfo {
  const char* name;
  const char* description;
};
// Every check, in the order they run.
const std::vector<CheckInfo>& validation_checks();

struct CheckResult {
  std::string name;
  std::string description;
  CheckStatus status = CheckStatus::passed;
  std::vector<std::string> details;  // why it failed, was skipped or warns
  double seconds = 0;
};

struct ValidationOptions {
  std::uint64_t seed = 1;
  int iterations = 200;  // per ability, for the fuzzing check
  double timeout_seconds = 120;
  bool strict = false;               // every warning counts as a failure
  std::vector<std::string> include;  // names; empty: every check
  std::vector<std::string> exclude;
  // The host-simulator program that runs each check in a child process; empty
  // runs them in this process (a crashing plug-in then ends it).
  std::string isolation_runner;
};

struct ValidationReport {
  std::string plugin;
  std::uint64_t seed = 0;
  std::vector<CheckResult> checks;
  // Passed counts passed and warning; failed counts failed and crashed.
  [[nodiscard]] std::size_t passed() const;
  [[nodiscard]] std::size_t failed() const;
  [[nodiscard]] std::size_t count(CheckStatus status) const;
};

// Runs the selected checks. An unknown name in include or exclude fails with
// `error` set and no checks run.
ValidationReport validate_plugin(const std::string& path, const ValidationOptions& options,
                                 std::string& error);
inline ValidationReport validate_plugin(const std::string& path, std::uint64_t seed) {
  ValidationOptions options;
  options.seed = seed;
  std::string error;
  return validate_plugin(path, options, error);
}

// One check in this process. `progress` receives a line before each step
// that could crash, so that a parent can tell where a crashed child was.
CheckResult run_check(const std::string& path, const std::string& name,
                      const ValidationOptions& options, void (*progress)(const std::string&));

// Plug-ins for one host: each alone first (its checks named "plugin/check",
// the plugin as named in the host), then, when each loads, the check of the
// set (plugin_set_check) with all of them loaded together in this order.
ValidationReport validate_plugins(const std::vector<std::string>& paths,
                                  const ValidationOptions& options, std::string& error);
const CheckInfo& plugin_set_check();
// The check of the set in this process.
CheckResult check_plugin_set(const std::vector<std::string>& paths,
                             void (*progress)(const std::string&));

}  // namespace host_simulator

namespace host_simulator {

// The child's side of an isolated check: runs it and writes progress and the
// result to `result_file`. Returns the process exit status.
int run_check_in_child(const std::string& path, const std::string& name,
                       const ValidationOptions& options, const std::string& result_file);
// The same for the check of plug-ins together.
int run_set_check_in_child(const std::vector<std::string>& paths, const std::string& result_file);

}  // namespace host_simulator
