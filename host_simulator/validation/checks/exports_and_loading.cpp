// Checks of the file and its loading: the export table, the loader, and
// that loading runs no code that fills in what the host fills in.
#include <algorithm>
#include <iterator>

#include "checks.h"
#include "host_simulator/protocol/export_table.h"
#include "running_plugin.h"

namespace host_simulator::checks {

void exports_in_file(CheckContext& c) {
  std::string error;
  // The names come from the file itself; they are compared with the expected names sorted, so they
  // must arrive in sorted order, and any extra, missing or repeated name fails with the full list
  // in the message.
  const auto names = read_export_names(c.path, error);
  if (!names) {
    c.fail(error);
    return;
  }
  std::vector<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
  std::sort(expected.begin(), expected.end());
  if (*names != expected) {
    std::string list;
    for (const std::string& n : *names) {
      list += (list.empty() ? "" : ", ") + n;
    }
    c.fail("the file exports " + std::to_string(names->size()) + " names: " + list);
  }
}

void load(CheckContext& c) { c.load(); }

void no_code_at_load(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // An address of 0 means no copies to inspect; initialize_copies_tables fails that case.
  if (r.description.addr_conf != 0) {
    const auto* copies = reinterpret_cast<const std::uint8_t*>(r.description.addr_conf);
    // Counts every nonzero byte across the whole table block; any at all means the copies were
    // filled before initialize_miniprogram.
    const std::size_t nonzero = static_cast<std::size_t>(
        std::count_if(copies, copies + kTableBlockSize, [](std::uint8_t b) { return b != 0; }));
    if (nonzero != 0) {
      c.fail("the table copies at \"addr_conf\" hold " + std::to_string(nonzero) +
             " nonzero bytes before initialize_miniprogram");
    }
  }
  for (const VariableAbility& v : r.description.variables) {
    const auto* record = static_cast<const std::uint8_t*>(v.record);
    // Only the first 24 bytes of each record are read, and records with a null pointer are
    // skipped.
    if (record != nullptr && std::any_of(record, record + 24, [](std::uint8_t b) { return b; })) {
      c.fail("the record of variable " + v.name + " is not zero before the host fills it in");
    }
  }
}

}  // namespace host_simulator::checks
