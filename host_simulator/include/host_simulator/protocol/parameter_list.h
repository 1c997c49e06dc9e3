// Parser of a custom function's parameter list text: "void", or parameters
// separated by ", ", each an optional "const", a type word and a name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host_simulator {

enum class ParameterType { u8, pu8, s32, PCANFD, PLIN, PFlexRay, PEthernetHeader };

struct Parameter {
  bool is_const = false;
  ParameterType type = ParameterType::u8;
  std::string name;
};

// The type word as registered ("pu8", "PCANFD"), and back.
const char* type_word(ParameterType type);
std::optional<ParameterType> parse_type_word(const std::string& word);
// True for the types that are addresses (pu8 and the frame record pointers).
bool is_address(ParameterType type);
// Size of the record a frame pointer type points to; 0 for the others.
std::size_t record_size(ParameterType type);

// Parameters in order, or nullopt with `error` saying what does not fit.
std::optional<std::vector<Parameter>> parse_parameter_list(const std::string& text,
                                                           std::string& error);

}  // namespace host_simulator
