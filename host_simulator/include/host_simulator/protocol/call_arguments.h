// Arguments of a custom function given as command-line words, read against
// the function's parameter list: a buffer as --text TEXT, --hex HEX or --null,
// a number in decimal or 0x-hexadecimal. A length right after a buffer may be
// left out: it is then the buffer's byte count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/protocol/custom_call.h"

namespace host_simulator {

struct CallArguments {
  std::vector<Argument> arguments;
  std::vector<std::vector<std::uint8_t>> buffers;  // storage the address arguments point into
};

// Nullopt, with `error` naming what does not fit, when the words do not match.
std::optional<CallArguments> parse_call_arguments(const CustomFunction& function,
                                                  const std::vector<std::string>& words,
                                                  std::string& error);

// Bytes from hexadecimal digits, blanks allowed between bytes ("31 32", "3132").
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(const std::string& text);

// Bytes as upper-case hexadecimal digits, the separator between bytes ("0102", "01 02").
std::string hex_text(const std::uint8_t* bytes, std::size_t count, const char* separator = "");

}  // namespace host_simulator
