/*
 * Parses a textual parameter list such as "const PCANFD frame, u8 count" into typed, named
 * parameters. It also answers questions about type words from one table. Each table entry pairs a
 * ParameterType with its spelling, whether it is passed by address, and the size of the record it
 * points to. Parsing splits on ", " and then on single spaces, so the spacing must match exactly.
 * Each parameter is validated in turn, and the first error stops the parse with a message in
 * error.
 */
#include "host_simulator/protocol/parameter_list.h"

#include <cctype>

#include "framework/records.h"

namespace host_simulator {
namespace {

struct TypeInfo {
  ParameterType type;
  const char* word;
  bool address;
  std::size_t record;
};

// pu8 is an address with no record size (0), unlike the record pointer types whose size comes from
// the framework's structures.
constexpr TypeInfo kTypes[] = {
    {ParameterType::u8, "u8", false, 0},
    {ParameterType::pu8, "pu8", true, 0},
    {ParameterType::s32, "s32", false, 0},
    {ParameterType::PCANFD, "PCANFD", true, sizeof(_TCANFD)},
    {ParameterType::PLIN, "PLIN", true, sizeof(_LIN)},
    {ParameterType::PFlexRay, "PFlexRay", true, sizeof(_TFlexRay)},
    {ParameterType::PEthernetHeader, "PEthernetHeader", true, sizeof(_TEthernetHeader)},
};

// A type missing from the table falls back to the first entry, u8.
const TypeInfo& info(ParameterType type) {
  for (const TypeInfo& t : kTypes) {
    if (t.type == type) {
      return t;
    }
  }
  return kTypes[0];
}

bool is_identifier(const std::string& word) {
  if (word.empty() || (std::isalpha(static_cast<unsigned char>(word[0])) == 0 && word[0] != '_')) {
    return false;
  }
  for (char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
      return false;
    }
  }
  return true;
}

// Always returns at least one part. "a, b" split on ", " gives "a" and "b", an empty text gives
// one empty part, and a trailing separator leaves a trailing empty part, which later fails the
// word count.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) {
      return parts;
    }
    start = at + separator.size();
  }
}

}  // namespace

const char* type_word(ParameterType type) { return info(type).word; }
bool is_address(ParameterType type) { return info(type).address; }
std::size_t record_size(ParameterType type) { return info(type).record; }

std::optional<ParameterType> parse_type_word(const std::string& word) {
  for (const TypeInfo& t : kTypes) {
    if (word == t.word) {
      return t.type;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Parameter>> parse_parameter_list(const std::string& text,
                                                           std::string& error) {
  std::vector<Parameter> parameters;
  // Only "void" means no parameters. An empty text is an error, so "f()" must be written
  // "f(void)".
  if (text == "void") {
    return parameters;
  }
  if (text.empty()) {
    error = "empty parameter list (a function without parameters says \"void\")";
    return std::nullopt;
  }
  for (const std::string& item : split(text, ", ")) {
    std::vector<std::string> words = split(item, " ");
    Parameter parameter;
    std::size_t next = 0;
    // "const" counts only as the first of exactly three words. For "const u8", the two words leave
    // next at 0, so "const" is taken as the type word and rejected as unknown.
    if (words.size() == 3 && words[0] == "const") {
      parameter.is_const = true;
      next = 1;
    }
    if (words.size() - next != 2) {
      error = "parameter \"" + item + "\" is not [const] <type> <name>";
      return std::nullopt;
    }
    const auto type = parse_type_word(words[next]);
    if (!type) {
      error = "unknown type word \"" + words[next] + "\" in \"" + item + "\"";
      return std::nullopt;
    }
    if (!is_identifier(words[next + 1])) {
      error = "parameter name \"" + words[next + 1] + "\" is not a name";
      return std::nullopt;
    }
    parameter.type = *type;
    parameter.name = words[next + 1];
    // Names are compared against every earlier parameter, so "u8 a, s32 a" fails on the second
    // item.
    for (const Parameter& earlier : parameters) {
      if (earlier.name == parameter.name) {
        error = "parameter name \"" + parameter.name + "\" used twice";
        return std::nullopt;
      }
    }
    parameters.push_back(parameter);
  }
  return parameters;
}

}  // namespace host_simulator
