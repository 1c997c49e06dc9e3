// Checks of the host entries a plug-in calls: only named ones with their
// handles, and none of them empty or throwing takes the plug-in down.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "checks.h"
#include "exercise.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {

// Four rounds with a probing host; every problem the host tables recorded fails the check except
// foreign-thread ones, and an escaped exception fails it too.
void host_entries(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  const HostTables& tables = running.tables;
  VariableStore variables;
  const std::string escaped = exercise(c, r, variables, 4);
  for (const std::string& p : tables.problems()) {
    if (!HostTables::is_foreign_thread_problem(p)) {  // the "threads" check's warning
      c.fail(p);
    }
  }
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
}

namespace {

// The named entries the plug-in calls when its abilities run, by name; none skips the check.
std::vector<HostEntryId> entries_called(CheckContext& c) {
  // A separate start with two rounds; the keys of services.calls are each entry called at least
  // once, and std::map keys give no duplicates.
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return {};
  }
  VariableStore variables;
  exercise(c, running.registered, variables, 2);
  std::vector<HostEntryId> entries;
  for (const auto& entry : services.calls) {
    entries.push_back(entry.first);
  }
  // Sorted by entry name rather than id, so the checks below try entries in name order.
  std::sort(entries.begin(), entries.end(), [](HostEntryId a, HostEntryId b) {
    return std::strcmp(host_entry(a).name, host_entry(b).name) < 0;
  });
  // A failed start also answers an empty list, but then the check is failed, not skipped.
  if (entries.empty() && !c.failed()) {
    c.skip("the plug-in calls no host entry");
  }
  return entries;
}

// Abilities run with the host's variable store throwing from every change.
void with_throwing_variables(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  VariableStore variables;
  // Every variable change throws, standing in for a host fault in the variable store.
  variables.on_change = [](const Variable&) { throw std::runtime_error("host fault"); };
  c.step("abilities with variable set throwing");
  const std::string escaped = exercise(c, running.registered, variables, 2);
  if (!escaped.empty()) {
    c.fail("an exception thrown by variable set left the plug-in: " + escaped);
  }
}

}  // namespace

void missing_host_entries(CheckContext& c) {
  // For each entry called, the plug-in is registered again and handed a copy of the host block
  // with that entry's pointer-sized slot zeroed; a failed registration stops the remaining
  // entries.
  for (const HostEntryId id : entries_called(c)) {
    const HostEntry& entry = host_entry(id);
    Registered r;
    if (!register_plugin(c, r)) {
      return;
    }
    ProbingHost services;
    HostTables tables(services);
    TOrvTables block;
    // The copy lives until the end of this iteration, which covers initialize and both rounds.
    std::memcpy(&block, tables.block(), sizeof block);
    std::memset(reinterpret_cast<unsigned char*>(&block) + entry.offset, 0, sizeof(void*));
    c.step(std::string("abilities with ") + entry.name + " left empty");
    // The answer of initialize_miniprogram is not checked here.
    r.plugin().initialize_miniprogram(&block);
    VariableStore variables;
    const std::string escaped = exercise(c, r, variables, 2);
    if (!escaped.empty()) {
      c.fail(std::string("with ") + entry.name +
             " empty, an exception left an ability: " + escaped);
    }
  }
}

void throwing_host_entries(CheckContext& c) {
  const std::vector<HostEntryId> entries = entries_called(c);
  for (const HostEntryId id : entries) {
    const char* name = host_entry(id).name;
    ProbingHost services;
    // Only this one entry throws, and each entry gets its own start.
    services.throwing = id;
    Running running(services);
    if (!running.start(c)) {
      return;
    }
    VariableStore variables;
    c.step(std::string("abilities with ") + name + " throwing");
    const std::string escaped = exercise(c, running.registered, variables, 2);
    if (!escaped.empty()) {
      c.fail(std::string("an exception thrown by ") + name + " left the plug-in: " + escaped);
    }
  }
  // Runs only when some entry was called, so a skipped or failed lookup adds nothing more.
  if (!entries.empty()) {
    with_throwing_variables(c);
  }
}

}  // namespace host_simulator::checks
