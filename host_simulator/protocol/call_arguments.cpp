/*
 * Turns the words after a custom function's name into arguments that match its parameter list.
 * Buffer and record parameters take --null, --text or --hex, and other parameters take whole
 * numbers. The bytes are kept in the returned CallArguments, and each address argument points into
 * them. A number right after a buffer acts as its length: it may not exceed the bytes given, and
 * it defaults to that count once the words run out. Every failure returns nullopt with `error`
 * set.
 */
#include "host_simulator/protocol/call_arguments.h"

#include <cctype>

namespace host_simulator {
namespace {

// Base 0 reads "0x10" as 16 and "010" as 8. The whole word must be used, so "12ab" fails. Words
// stoll rejects throw, and they end in nullopt too.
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

// Pairs of hex digits become bytes, and spaces, colons or commas may sit between pairs but not
// inside one. So "0A:1b 2C" gives 0A 1B 2C, while "0:A" fails at the colon. Empty text gives no
// bytes.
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
    // Each second digit completes a byte from the last two digits.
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

// Uppercase, two digits a byte, with the separator only between bytes. A count of 0 gives empty
// text.
std::string hex_text(const std::uint8_t* bytes, std::size_t count, const char* separator) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) {
      text += separator;
    }
    text += digits[bytes[i] >> 4U];
    text += digits[bytes[i] & 0xFU];
  }
  return text;
}

namespace {

// The bytes of a buffer or record argument: --null (none), --text TEXT or --hex HEX.
// Nullopt with `error` set when the words do not give one.
std::optional<std::optional<std::vector<std::uint8_t>>> read_buffer(
    const Parameter& p, const std::vector<std::string>& words, std::size_t& w, std::string& error) {
  if (w >= words.size()) {
    error = "missing a value for " + p.name + " (--text TEXT, --hex HEX or --null)";
    return std::nullopt;
  }
  const std::string& how = words[w++];
  // An empty inner optional means no buffer, so the argument's address stays at its default.
  if (how == "--null") {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  if (w >= words.size() || (how != "--text" && how != "--hex")) {
    error = p.name + " takes --text TEXT, --hex HEX or --null, got '" + how + "'";
    return std::nullopt;
  }
  const std::string& value = words[w++];
  std::vector<std::uint8_t> bytes;
  if (how == "--text") {
    bytes.assign(value.begin(), value.end());
  } else if (auto hex = parse_hex_bytes(value)) {
    bytes = std::move(*hex);
  } else {
    error = "'" + value + "' is not hexadecimal bytes";
    return std::nullopt;
  }
  // Shorter input is padded with zeros, so 3 bytes for an 8-byte record gain 5 zero bytes. Longer
  // input is refused.
  const std::size_t record = record_size(p.type);
  if (record != 0) {
    if (bytes.size() > record) {
      error = p.name + " is a " + std::to_string(record) + "-byte record, got " +
              std::to_string(bytes.size()) + " bytes";
      return std::nullopt;
    }
    bytes.resize(record);  // the rest of the record is zero
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace

std::optional<CallArguments> parse_call_arguments(const CustomFunction& function,
                                                  const std::vector<std::string>& words,
                                                  std::string& error) {
  if (!function.parameters_known) {
    error = "\"" + function.name + "\" has a parameter list the host does not know: \"" +
            function.parameter_text + "\"";
    return std::nullopt;
  }
  CallArguments call;
  // With at most one buffer per parameter, push_back never reallocates, so the addresses taken
  // below stay valid.
  call.buffers.reserve(function.parameters.size());  // addresses into them must stay put
  std::size_t w = 0;
  bool after_buffer = false;         // the parameter before was a buffer or record
  std::size_t last_buffer_size = 0;  // bytes given for it
  std::string last_buffer_name;
  for (const Parameter& p : function.parameters) {
    Argument argument;
    if (is_address(p.type)) {
      auto bytes = read_buffer(p, words, w, error);
      if (!bytes) {
        return std::nullopt;
      }
      after_buffer = true;
      // A null buffer counts as 0 bytes, so any positive length after it is refused.
      last_buffer_size = *bytes ? (*bytes)->size() : 0;
      last_buffer_name = p.name;
      if (*bytes) {
        call.buffers.push_back(std::move(**bytes));
        argument.address = reinterpret_cast<std::uintptr_t>(call.buffers.back().data());
      }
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
      // The plug-in would read past what it was given; a negative length is its to refuse.
      if (after_buffer && *number > 0 && static_cast<std::uint64_t>(*number) > last_buffer_size) {
        error = p.name + " " + std::to_string(*number) + " is larger than the " +
                std::to_string(last_buffer_size) + " bytes given for " + last_buffer_name;
        return std::nullopt;
      }
    } else if (after_buffer) {
      // For example, --text abc followed by no more words gives a length of 3.
      argument.value = static_cast<std::int64_t>(last_buffer_size);
    } else {
      error = "missing a value for " + p.name;
      return std::nullopt;
    }
    // Only the number directly after a buffer is checked or defaulted.
    after_buffer = false;
    call.arguments.push_back(argument);
  }
  // Words left over after the last parameter are an error.
  if (w != words.size()) {
    error = "too many arguments for \"" + function.name + "\" (" + function.parameter_text + ")";
    return std::nullopt;
  }
  return call;
}

}  // namespace host_simulator
