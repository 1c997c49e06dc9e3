/*
 * Registers the info subcommand. Its action opens the plug-in file and prints two tables to the
 * tool output: first each recorded registration call as a numbered row, then the documentation
 * calls, with every function followed by its indented parameter rows. Text that was passed as null
 * prints as (null). Any mp64::Error from loading or reading prints one stderr line and returns 1.
 */
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "call_timeout.h"
#include "commands.h"
#include "mp64/simulator.h"

namespace host_simulator::tool {
namespace {

using mp64::tool_output;

std::string shown(const mp64::PassedText& text) { return text.null ? "(null)" : text.text; }

void print_registration(const std::string& plugin, const mp64::Registration& run) {
  std::fprintf(tool_output(), "Registration of %s: %zu calls, result %d\n\n", plugin.c_str(),
               run.calls.size(), run.result);
  std::fprintf(tool_output(), "%3s  %-24s %-30s %-34s %s\n", "#", "kind", "name", "data", "value");
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    const mp64::RegistrationCall& c = run.calls[i];
    // Only a check_mp_internal call whose name is not addr_conf shows its value in signed decimal.
    // Every other value shows as unsigned hex, so 255 prints as "255" in the first case and "0xff"
    // otherwise.
    const bool is_integer = c.kind.text == "check_mp_internal" && c.name.text != "addr_conf";
    // 32 bytes hold either a signed 64-bit decimal (up to 20 characters) or "0x" plus 16 hex
    // digits.
    char value[32];
    if (is_integer) {
      std::snprintf(value, sizeof value, "%" PRIdPTR, c.value);
    } else {
      std::snprintf(value, sizeof value, "0x%" PRIxPTR, static_cast<std::uintptr_t>(c.value));
    }
    // Rows are numbered from 1, and the data is wrapped in quotes so empty or space-filled text
    // stays visible.
    std::fprintf(tool_output(), "%3zu  %-24s %-30s %-34s %s\n", i + 1, shown(c.kind).c_str(),
                 shown(c.name).c_str(), ("\"" + shown(c.data) + "\"").c_str(), value);
  }
}

void print_documentation(const std::vector<mp64::DocumentationCall>& docs) {
  std::fprintf(tool_output(), "\nDocumentation: %zu calls\n", docs.size());
  for (const mp64::DocumentationCall& d : docs) {
    // In a function row, number is the parameter count; in a parameter row, it is that parameter's
    // number.
    if (d.is_function) {
      std::fprintf(tool_output(), "  function %s (group %s), %d parameters\n",
                   shown(d.function).c_str(), shown(d.group).c_str(), d.number);
    } else {
      std::fprintf(tool_output(), "    parameter %d: %s %s\n", d.number, shown(d.type).c_str(),
                   shown(d.parameter).c_str());
    }
  }
}

int info(const std::string& plugin, double call_timeout) {
  mp64::contain_faults(call_timeout);
  std::unique_ptr<mp64::PluginFile> file;
  try {
    file = std::make_unique<mp64::PluginFile>(plugin);
    print_registration(plugin, file->registration());
    print_documentation(file->documentation());
  } catch (const mp64::Error& e) {
    std::fprintf(stderr, "host-simulator: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

void add_info(CLI::App& app, Action& action) {
  // Shared, because the bindings and the saved action use them after add_info returns; the timeout
  // starts at 10, the same as the option's default.
  auto plugin = std::make_shared<std::string>();
  auto call_timeout = std::make_shared<double>(10);
  CLI::App* info_command =
      app.add_subcommand("info",
                         "every registration call and the documentation of the "
                         "plug-in's custom functions, as a table");
  info_command->add_option("PLUGIN", *plugin, "the plug-in file (.mp64)")->required();
  add_call_timeout(*info_command, *call_timeout);
  info_command->callback([plugin, call_timeout, &action] {
    action = [plugin, call_timeout] { return info(*plugin, *call_timeout); };
  });
}

}  // namespace host_simulator::tool
