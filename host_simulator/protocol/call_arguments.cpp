#include "host_simulator/protocol/call_arguments.h"

#include <cctype>

namespace host_simulator {
namespace {

std::optional<std::int64_t> parse_number(const std::string& word) {
  if (word.empty()) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    const std::int64_t value = std::stoll(word, &used, 0);
    if (used == word.size()) {
      return value;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') {
      if (digits.size() % 2 != 0) {
        return std::nullopt;
      }
      continue;
    }
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    digits += c;
    if (digits.size() % 2 == 0) {
      bytes.push_back(
          static_cast<std::uint8_t>(std::stoi(digits.substr(digits.size() - 2), nullptr, 16)));
    }
  }
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<CallArguments> parse_call_arguments(const CustomFunction& function,
                                                  const std::vector<std::string>& words,
                                                  std::string& error) {
  if (!function.parameters_known) {
    error = "\"" + function.name + "\" has a parameter list the host does not know: \"" +
            function.parameter_text + "\"";
    return std::nullopt;
  }
  CallArguments call;
  call.buffers.reserve(function.parameters.size());  // addresses into them must stay put
  std::size_t w = 0;
  std::optional<std::size_t> last_buffer_size;
  for (const Parameter& p : function.parameters) {
    Argument argument;
    if (is_address(p.type)) {
      if (w >= words.size()) {
        error = "missing a value for " + p.name + " (--text TEXT, --hex HEX or --null)";
        return std::nullopt;
      }
      const std::string& how = words[w++];
      std::vector<std::uint8_t> bytes;
      if (how == "--null") {
        last_buffer_size = 0;
        call.arguments.push_back(argument);
        continue;
      }
      if (w >= words.size() || (how != "--text" && how != "--hex")) {
        error = p.name + " takes --text TEXT, --hex HEX or --null, got '" + how + "'";
        return std::nullopt;
      }
      const std::string& value = words[w++];
      if (how == "--text") {
        bytes.assign(value.begin(), value.end());
      } else if (auto hex = parse_hex_bytes(value)) {
        bytes = std::move(*hex);
      } else {
        error = "'" + value + "' is not hexadecimal bytes";
        return std::nullopt;
      }
      last_buffer_size = bytes.size();
      const std::size_t record = record_size(p.type);
      if (record != 0) {
        if (bytes.size() > record) {
          error = p.name + " is a " + std::to_string(record) + "-byte record, got " +
                  std::to_string(bytes.size()) + " bytes";
          return std::nullopt;
        }
        bytes.resize(record);  // the rest of the record is zero
      }
      call.buffers.push_back(std::move(bytes));
      argument.address = reinterpret_cast<std::uintptr_t>(call.buffers.back().data());
      call.arguments.push_back(argument);
      continue;
    }
    if (w < words.size()) {
      const auto number = parse_number(words[w]);
      if (!number) {
        error = p.name + " takes a number, got '" + words[w] + "'";
        return std::nullopt;
      }
      ++w;
      argument.value = *number;
    } else if (last_buffer_size) {
      argument.value = static_cast<std::int64_t>(*last_buffer_size);
    } else {
      error = "missing a value for " + p.name;
      return std::nullopt;
    }
    last_buffer_size.reset();
    call.arguments.push_back(argument);
  }
  if (w != words.size()) {
    error = "too many arguments for \"" + function.name + "\" (" + function.parameter_text + ")";
    return std::nullopt;
  }
  return call;
}

}  // namespace host_simulator
