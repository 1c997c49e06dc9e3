/*
 * Calls a plug-in function at a known address with up to four integer-sized arguments. The
 * parameter list is checked first. Each argument is then range-checked against its parameter type
 * and widened to a machine word. The call runs through call_ability under the function's name. Any
 * rejection leaves its reason in error and returns no value.
 */
#include "host_simulator/protocol/custom_call.h"

#include <limits>

#include "host_simulator/protocol/ability_guard.h"

namespace host_simulator {
namespace {

using Word = std::uintptr_t;

// Every parameter type in use (bytes, 32-bit integers, addresses) travels in one
// integer register on both x86-64 calling conventions, so one signature per
// count serves every parameter list. Narrow values are passed extended.
std::int32_t call_with_words(std::intptr_t address, const std::vector<Word>& w) {
  // Picks the function-pointer type by the number of words; w[0] becomes the first parameter.
  switch (w.size()) {
    case 0:
      return reinterpret_cast<std::int32_t (*)()>(address)();
    case 1:
      return reinterpret_cast<std::int32_t (*)(Word)>(address)(w[0]);
    case 2:
      return reinterpret_cast<std::int32_t (*)(Word, Word)>(address)(w[0], w[1]);
    case 3:
      return reinterpret_cast<std::int32_t (*)(Word, Word, Word)>(address)(w[0], w[1], w[2]);
    // Only exactly four words reach this case, since call_custom_function rejects more than four
    // parameters before building the words.
    default:
      return reinterpret_cast<std::int32_t (*)(Word, Word, Word, Word)>(address)(w[0], w[1], w[2],
                                                                                 w[3]);
  }
}

}  // namespace

std::optional<std::int32_t> call_custom_function(const CustomFunction& function,
                                                 const std::vector<Argument>& arguments,
                                                 std::string& error) {
  // A parameter list that could not be parsed is refused outright, quoting its raw text.
  if (!function.parameters_known) {
    error = "\"" + function.name + "\" has a parameter list the host does not know: \"" +
            function.parameter_text + "\"";
    return std::nullopt;
  }
  if (function.parameters.size() > 4) {
    error = "\"" + function.name + "\" has more than four parameters";
    return std::nullopt;
  }
  if (arguments.size() != function.parameters.size()) {
    error = "\"" + function.name + "\" takes " + std::to_string(function.parameters.size()) +
            " arguments (" + function.parameter_text + "), got " + std::to_string(arguments.size());
    return std::nullopt;
  }
  std::vector<Word> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Parameter& p = function.parameters[i];
    const Argument& a = arguments[i];
    // Address parameters pass the argument's address field as it is, with no range check.
    if (is_address(p.type)) {
      words.push_back(a.address);
    } else if (p.type == ParameterType::u8) {
      // A byte must lie in 0..255: 255 passes, while 256 or -1 is rejected.
      if (a.value < 0 || a.value > 255) {
        error = "argument " + p.name + " = " + std::to_string(a.value) + " does not fit u8";
        return std::nullopt;
      }
      words.push_back(static_cast<Word>(a.value));
    } else {
      if (a.value < std::numeric_limits<std::int32_t>::min() ||
          a.value > std::numeric_limits<std::int32_t>::max()) {
        error = "argument " + p.name + " = " + std::to_string(a.value) + " does not fit s32";
        return std::nullopt;
      }
      // Going through intptr_t sign-extends, so -1 becomes a word with every bit set and 7 stays
      // 7.
      words.push_back(static_cast<Word>(static_cast<std::intptr_t>(a.value)));
    }
  }
  return call_ability(function.name, [&] { return call_with_words(function.address, words); });
}

}  // namespace host_simulator
