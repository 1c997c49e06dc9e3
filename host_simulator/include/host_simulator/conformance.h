// The host's conformance checks of a plug-in file, as named cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_simulator {

struct CheckResult {
  std::string name;
  std::string description;
  bool passed = true;
  std::vector<std::string> details;  // why it failed
};

struct ConformanceReport {
  std::vector<CheckResult> checks;
  [[nodiscard]] std::size_t passed() const;
  [[nodiscard]] std::size_t failed() const;
};

// Loads the plug-in and runs every check; `seed` drives the random inputs.
ConformanceReport validate_plugin(const std::string& path, std::uint64_t seed);

}  // namespace host_simulator
