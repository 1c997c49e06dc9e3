#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "host_simulator/protocol/session.h"

namespace host_simulator::tool {

int call(const std::string& plugin, const std::vector<std::string>& options) {
  if (options.empty()) {
    std::fputs("host-simulator: call needs a function name\n", stderr);
    return 2;
  }
  HostServices services;
  std::string error;
  auto session = Session::open(plugin, services, error);
  if (!session) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> words(options.begin() + 1, options.end());
  const auto result = session->call(options[0], words, error);
  if (!result) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 1;
  }
  const auto bits = static_cast<std::uint32_t>(*result);
  std::printf("%s = 0x%" PRIX32 " = %" PRIu32, options[0].c_str(), bits, bits);
  if (*result < 0) {
    std::printf(" (as s32: %" PRId32 ")", *result);
  }
  std::printf("\n");
  for (const std::string& problem : session->tables().problems()) {
    std::fprintf(stderr, "host-simulator: %s\n", problem.c_str());
  }
  return 0;
}

}  // namespace host_simulator::tool
