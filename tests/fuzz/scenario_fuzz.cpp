// The scenario parser and the hex-byte reader with any text: no crash, and a
// refusal always says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/protocol/call_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto steps = host_simulator::parse_scenario(text, error);
  if (!steps && error.empty()) {
    std::abort();
  }
  if (steps) {
    for (const host_simulator::ScenarioStep& step : *steps) {
      if (step.kind == host_simulator::StepKind::send && step.frame.dlc > 8) {
        std::abort();
      }
    }
  }
  host_simulator::parse_hex_bytes(text);
  return 0;
}
