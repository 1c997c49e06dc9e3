// Calls a custom function through its registered address with arguments laid
// out as its parameter list declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/protocol/transcript.h"

namespace host_simulator {

// One argument per parameter: an address for pointer types, else the value.
struct Argument {
  std::uintptr_t address = 0;
  std::int64_t value = 0;
};

// Nullopt, with `error` set, when the arguments do not fit the parameter list.
std::optional<std::int32_t> call_custom_function(const CustomFunction& function,
                                                 const std::vector<Argument>& arguments,
                                                 std::string& error);

}  // namespace host_simulator
