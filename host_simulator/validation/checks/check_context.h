// What every check works with: the plug-in's path, the options, a random
// source seeded per check, and the result it reports into.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/validation/validation.h"

namespace host_simulator {

class CheckContext {
 public:
  CheckContext(const std::string& plugin_path, const ValidationOptions& validation,
               CheckResult& result, void (*progress)(const std::string&))
      : path(plugin_path),
        options(validation),
        random(validation.seed ^ std::hash<std::string>{}(result.name)),
        result_(result),
        progress_(progress) {}

  void fail(const std::string& detail) {
    result_.status = CheckStatus::failed;
    result_.details.push_back(detail);
  }
  void warn(const std::string& detail) {
    if (result_.status == CheckStatus::passed) {
      result_.status = CheckStatus::warning;
    }
    result_.details.push_back(detail);
  }
  void skip(const std::string& detail) {
    result_.status = CheckStatus::skipped;
    result_.details.push_back(detail);
  }
  [[nodiscard]] bool failed() const { return result_.status == CheckStatus::failed; }
  // Where the check is, in case the plug-in crashes the process in the next step.
  void step(const std::string& what) {
    if (progress_ != nullptr) {
      progress_(what);
    }
  }

  // Loads the plug-in, or fails the check.
  std::unique_ptr<PluginLibrary> load() {
    std::string error;
    step("loading the plug-in");
    auto library = PluginLibrary::load(path, error);
    if (!library) {
      fail(error);
    }
    return library;
  }

  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) {
      x = static_cast<std::uint8_t>(random());
    }
    return b;
  }

  const std::string& path;
  const ValidationOptions& options;
  std::mt19937_64 random;

 private:
  CheckResult& result_;
  void (*progress_)(const std::string&);
};

}  // namespace host_simulator
