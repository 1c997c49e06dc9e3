// The parameter-list parser with any text: no crash, and what it accepts
// reads the same when written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_simulator/protocol/parameter_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto parameters = host_simulator::parse_parameter_list(text, error);
  if (!parameters) {
    if (error.empty()) {
      std::abort();
    }
    return 0;
  }
  std::string written;
  for (const host_simulator::Parameter& p : *parameters) {
    written += std::string(written.empty() ? "" : ", ") + (p.is_const ? "const " : "") +
               host_simulator::type_word(p.type) + " " + p.name;
  }
  if (written.empty()) {
    written = "void";
  }
  if (written != text) {
    std::abort();
  }
  return 0;
}
