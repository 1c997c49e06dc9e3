#include <cstdio>
#include <random>

#include "commands.h"
#include "host_simulator/conformance.h"

namespace host_simulator::tool {

int validate(const std::string& plugin, const std::vector<std::string>& options) {
  std::uint64_t seed = std::random_device{}();
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--seed" && i + 1 < options.size()) {
      try {
        seed = std::stoull(options[++i], nullptr, 0);
      } catch (const std::exception&) {
        std::fprintf(stderr, "host-simulator: --seed needs a number, got '%s'\n",
                     options[i].c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "host-simulator: unknown option '%s' for validate\n",
                   options[i].c_str());
      return 2;
    }
  }
  const ConformanceReport report = validate_plugin(plugin, seed);
  std::printf("validate %s (seed %llu)\n", plugin.c_str(), static_cast<unsigned long long>(seed));
  for (const CheckResult& check : report.checks) {
    if (!check.passed) {
      std::printf("FAILED %s: %s\n", check.name.c_str(), check.description.c_str());
      for (const std::string& detail : check.details) {
        std::printf("    %s\n", detail.c_str());
      }
    }
  }
  std::printf("%zu passed, %zu failed\n", report.passed(), report.failed());
  return report.failed() == 0 ? 0 : 1;
}

}  // namespace host_simulator::tool
