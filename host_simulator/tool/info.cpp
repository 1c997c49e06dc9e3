#include <cinttypes>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/registration.h"
#include "plugin_guard.h"

namespace host_simulator::tool {
namespace {

std::string shown(const PassedText& text) { return text.is_null() ? "(null)" : text.copy; }

void print_registration(const std::string& plugin, const RegistrationRun& run) {
  std::fprintf(tool_output(), "Registration of %s: %zu calls, result %d\n\n", plugin.c_str(),
               run.calls.size(), run.result);
  std::fprintf(tool_output(), "%3s  %-24s %-30s %-34s %s\n", "#", "kind", "name", "data", "value");
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    const RegistrationCall& c = run.calls[i];
    const bool is_integer = c.kind.copy == "check_mp_internal" && c.name.copy != "addr_conf";
    char value[32];
    if (is_integer) {
      std::snprintf(value, sizeof value, "%" PRIdPTR, c.value);
    } else {
      std::snprintf(value, sizeof value, "0x%" PRIxPTR, static_cast<std::uintptr_t>(c.value));
    }
    std::fprintf(tool_output(), "%3zu  %-24s %-30s %-34s %s\n", i + 1, shown(c.kind).c_str(),
                 shown(c.name).c_str(), ("\"" + shown(c.data) + "\"").c_str(), value);
  }
}

void print_documentation(const std::vector<DocumentationCall>& docs) {
  std::fprintf(tool_output(), "\nDocumentation: %zu calls\n", docs.size());
  for (const DocumentationCall& d : docs) {
    if (d.is_function) {
      std::fprintf(tool_output(), "  function %s (group %s), %d parameters\n",
                   shown(d.function).c_str(), shown(d.group).c_str(), d.number);
    } else {
      std::fprintf(tool_output(), "    parameter %d: %s %s\n", d.number, shown(d.text2).c_str(),
                   shown(d.text1).c_str());
    }
  }
}

int info(const std::string& plugin, double call_timeout) {
  std::string error;
  guard_plugin(call_timeout);
  auto library = PluginLibrary::load(plugin, error);
  if (!library) {
    std::fprintf(stderr, "host-simulator: %s\n", error.c_str());
    return 1;
  }
  static const std::string kRetrieve = "retrieve_mp_abilities";
  static const std::string kDocument = "write_api_document_auto";
  try {
    print_registration(
        plugin, call_ability(kRetrieve, [&] { return run_registration(library->exports()); }));
    print_documentation(
        call_ability(kDocument, [&] { return run_documentation(library->exports()); }));
  } catch (const AbilityFault& fault) {
    std::fprintf(stderr, "host-simulator: %s\n", fault_line(fault).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void add_info(CLI::App& app, Action& action) {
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
