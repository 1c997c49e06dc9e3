// The checks in their running order, with their names and descriptions.
#include <vector>

#include "checks/check_context.h"
#include "checks/checks.h"
#include "host_simulator/validation/validation.h"

namespace host_simulator {
namespace {

// Pairs a check's name and description with the function that runs it; the function returns
// nothing and reports only through the CheckContext it is given.
struct CheckEntry {
  CheckInfo info;
  void (*run)(CheckContext&);
};

// The list order is the order validation_checks hands out. run_check takes the first entry whose
// name matches, so a repeated name could never run its later entry.
const std::vector<CheckEntry>& registry() {
  // A function-local static is built once on first call, thread-safe under C++11, and lives to
  // program end, so the references handed out stay valid.
  static const std::vector<CheckEntry> checks = {
      {{"exports-in-file", "the file's own export table holds exactly the four names"},
       &checks::exports_in_file},
      {{"load", "the file loads and the four exports resolve by name"}, &checks::load},
      {{"no-code-at-load",
        "loading and registering leave the table copies and variable records zero"},
       &checks::no_code_at_load},
      {{"registration-transcript",
        "registration sends preamble, sizes, start mode, table address, step function and "
        "abilities in the host's formats and order"},
       &checks::registration_transcript},
      {{"refusal-at-each-call",
        "a refusal at call k ends registration after exactly k calls with the result -1"},
       &checks::refusal_at_each_call},
      {{"repeat-registration", "a second registration sends the same transcript"},
       &checks::repeat_registration},
      {{"text-lifetime", "registration texts are unchanged after the call returns"},
       &checks::text_lifetime},
      {{"finalize-first", "finalize_miniprogram answers 0 before anything else ran"},
       &checks::finalize_first},
      {{"initialize-copies-tables",
        "initialize_miniprogram answers 0 and the copies at \"addr_conf\" follow each block "
        "handed over; finalize_miniprogram keeps them"},
       &checks::initialize_copies_tables},
      {{"registration-after-initialize",
        "registration after initialize_miniprogram sends the same transcript"},
       &checks::registration_after_initialize},
      {{"shuffled-order", "the exports in a random order from the seed keep their answers"},
       &checks::shuffled_order},
      {{"documentation",
        "documentation describes registered custom functions, each function entry followed by "
        "its parameter entries"},
       &checks::documentation},
      {{"filters-accept", "frame filters answer 1 for a random record and for a null one"},
       &checks::filters_accept},
      {{"const-inputs",
        "custom functions leave the buffers and records declared const alone (they lie on "
        "read-only pages)"},
       &checks::const_inputs},
      {{"reads-within-bounds",
        "buffers and records end at a guard page; a read past what the parameter list allows "
        "is reported as a warning"},
       &checks::reads_within_bounds},
      {{"table-block-released",
        "abilities keep working after the host's table block is gone (no pointer into it kept; "
        "a read through one faults)"},
       &checks::table_block_released},
      {{"text-lifetime-until-unload",
        "registration and documentation texts are unchanged after every export ran, just "
        "before unload"},
       &checks::text_lifetime_until_unload},
      {{"host-entries",
        "abilities call only named host entries, with their handles, and let no exception out"},
       &checks::host_entries},
      {{"missing-host-entries",
        "with each host entry the plug-in calls left empty, its abilities still return"},
       &checks::missing_host_entries},
      {{"throwing-host-entries",
        "an exception from each host entry the plug-in calls stays inside the plug-in"},
       &checks::throwing_host_entries},
      {{"ability-fuzz",
        "every ability called by its registered signature with random inputs (--iterations); "
        "frame bytes a pre-transmit callback changes other than through the host's signal "
        "setter are reported as warnings"},
       &checks::ability_fuzz},
      {{"threads",
        "host entries are called on the host's threads only, and no thread the plug-in started "
        "runs on after finalize_miniprogram returned"},
       &checks::threads},
  };
  return checks;
}

}  // namespace

// Copies just the info of each entry, once and in registry order, for listing without exposing the
// run functions.
const std::vector<CheckInfo>& validation_checks() {
  static const std::vector<CheckInfo> infos = [] {
    std::vector<CheckInfo> list;
    for (const CheckEntry& e : registry()) {
      list.push_back(e.info);
    }
    return list;
  }();
  return infos;
}

// Finds the check by exact name through a linear scan of the 22 entries and runs it synchronously,
// returning whatever it recorded.
CheckResult run_check(const std::string& path, const std::string& name,
                      const ValidationOptions& options, void (*progress)(const std::string&)) {
  CheckResult result;
  result.name = name;
  for (const CheckEntry& e : registry()) {
    if (name == e.info.name) {
      result.description = e.info.description;
      // The context seeds its random source with options.seed xor a hash of result.name, so the
      // name must be set first. This gives each check its own stream from one seed.
      CheckContext context(path, options, result, progress);
      e.run(context);
      return result;
    }
  }
  // An unknown name yields a failed result with no description and a detail naming it, rather than
  // an exception.
  result.status = CheckStatus::failed;
  result.details.push_back("no check is named \"" + name + "\"");
  return result;
}

}  // namespace host_simulator
