// Runs a plug-in's registration against a recording host and keeps the
// transcript: every call with its texts as they were during the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/protocol/plugin_library.h"

namespace host_simulator {

// A text argument: the address the plug-in passed and what it held then.
struct PassedText {
  const char* address = nullptr;
  std::string copy;  // empty when address is null

  [[nodiscard]] bool is_null() const { return address == nullptr; }
  // The text still reads as it did during the call.
  [[nodiscard]] bool unchanged() const;
  [[nodiscard]] std::string shown() const { return is_null() ? "(null)" : "\"" + copy + "\""; }
};

struct RegistrationCall {
  bool host_passed_back = true;  // AHost came back unchanged
  PassedText kind;
  PassedText name;
  PassedText data;
  std::intptr_t value = 0;
  PassedText extra;  // the sixth text, "" by protocol
};

struct RegistrationRun {
  std::int32_t result = 0;
  std::vector<RegistrationCall> calls;
};

// Accepts every call, or refuses the call at index `refuse_at` (counted from 0).
RegistrationRun run_registration(const PluginExports& plugin,
                                 std::optional<std::size_t> refuse_at = std::nullopt);

// Texts of every call still read as recorded; the list names those that do not.
std::vector<std::string> changed_texts(const RegistrationRun& run);

struct DocumentationCall {
  bool is_function = false;  // function entry, else parameter entry
  bool host_passed_back = true;
  PassedText function;
  PassedText group;         // function entry
  PassedText text1;         // function entry: empty text; parameter entry: parameter name
  PassedText text2;         // function entry: empty text; parameter entry: type word
  PassedText text3;         // parameter entry: last empty text
  std::int32_t number = 0;  // function entry: parameter count; parameter entry: index
  std::int32_t flag = 0;    // parameter entry: the s32 1
};

std::vector<DocumentationCall> run_documentation(const PluginExports& plugin);

}  // namespace host_simulator
