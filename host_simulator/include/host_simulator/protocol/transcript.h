// Reads a registration transcript as the host does: checks every call
// against the protocol and collects the plug-in's abilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_simulator/protocol/parameter_list.h"
#include "host_simulator/protocol/registration.h"

namespace host_simulator {

constexpr const char* kFrameworkVersion = "2024.7.11.1145";
constexpr std::size_t kInternalEntryCount = 17;  // version, 14 sizes, auto_start, addr_conf

struct VariableAbility {
  std::string name;
  int type_code = 0;  // 0 integer (_TMPVarInt), 2 text (_TMPVarString)
  void* record = nullptr;
};

struct FrameCallback {
  std::string name;
  std::int32_t can_id = 0;
  std::intptr_t address = 0;
};

struct VarChangeCallback {
  std::string name;
  std::string variable;
  std::intptr_t address = 0;
};

struct ShortcutCallback {
  std::string name;
  std::string keys;
  std::intptr_t address = 0;
};

struct CustomFunction {
  std::string name;
  std::string parameter_text;
  bool parameters_known = false;  // the text parsed into known type words
  std::vector<Parameter> parameters;
  std::intptr_t address = 0;
};

struct PluginDescription {
  std::string version;
  bool auto_start = false;
  std::intptr_t addr_conf = 0;
  std::intptr_t step = 0;
  std::vector<VariableAbility> variables;
  std::vector<FrameCallback> can_rx;
  std::vector<FrameCallback> can_pretx;
  std::vector<VarChangeCallback> var_change;
  std::vector<ShortcutCallback> shortcuts;
  std::vector<CustomFunction> custom_functions;

  [[nodiscard]] const CustomFunction* find_custom(const std::string& name) const;
};

struct TranscriptReading {
  PluginDescription description;
  std::vector<std::string> problems;  // empty when the transcript is what the host expects
};

// For a registration that the host accepted throughout.
TranscriptReading read_transcript(const RegistrationRun& run);

// The fourteen size keys and the sizes this host was built with.
struct ExpectedSize {
  const char* key;
  std::intptr_t size;
};
const std::vector<ExpectedSize>& expected_sizes();

}  // namespace host_simulator
