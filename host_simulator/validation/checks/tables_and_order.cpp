// Checks of the exports around the host's tables: finalize first, the
// copies at "addr_conf", registration after initialize, a random order, and
// abilities after the host's block is gone.
#include <cstring>

#include "checks.h"
#include "exercise.h"
#include "host_simulator/validation/protected_memory.h"
#include "probing_host.h"
#include "running_plugin.h"

namespace host_simulator::checks {

void finalize_first(CheckContext& c) {
  // A fresh load, with finalize_miniprogram as the very first export called; it must answer 0.
  auto library = c.load();
  if (!library) {
    return;
  }
  c.step("finalize_miniprogram before anything else");
  const std::int32_t result = library->exports().finalize_miniprogram();
  if (result != 0) {
    c.fail("finalize_miniprogram answered " + std::to_string(result));
  }
}

void initialize_copies_tables(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // Without an "addr_conf" address no copy can be compared, so the check stops here.
  if (r.description.addr_conf == 0) {
    c.fail("no \"addr_conf\" address registered");
    return;
  }
  HostServices services;
  HostTables first(services);
  c.step("initialize_miniprogram");
  std::int32_t result = r.plugin().initialize_miniprogram(first.block());
  if (result != 0) {
    c.fail("initialize_miniprogram answered " + std::to_string(result));
  }
  if (!copies_equal(r, first)) {
    c.fail("the memory at \"addr_conf\" differs from the block handed over");
  }
  HostTables second(services);  // other handles: a different block
  c.step("initialize_miniprogram a second time");
  result = r.plugin().initialize_miniprogram(second.block());
  // Both the answer and the copies must follow the second block.
  if (result != 0 || !copies_equal(r, second)) {
    c.fail("after a second initialize_miniprogram the copies do not follow the second block");
  }
  c.step("finalize_miniprogram");
  if (r.plugin().finalize_miniprogram() != 0) {
    c.fail("finalize_miniprogram after initialize_miniprogram did not answer 0");
  }
  // The copies must still match the second block after finalize_miniprogram.
  if (!copies_equal(r, second)) {
    c.fail("finalize_miniprogram changed the table copies");
  }
}

void registration_after_initialize(CheckContext& c) {
  HostServices services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  c.step("registration after initialize_miniprogram");
  std::string difference;
  // Registering after initialize_miniprogram must send the same transcript as before it.
  if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
    c.fail("registration after initialize_miniprogram differs: " + difference);
  }
}

void shuffled_order(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // Only the number of documentation entries is kept, for comparing later runs.
  const std::vector<DocumentationCall> documentation = run_documentation(r.plugin());
  HostServices services;
  HostTables tables(services);
  const char* names[] = {"retrieve_mp_abilities", "initialize_miniprogram",
                         "write_api_document_auto", "finalize_miniprogram"};
  std::string order;
  // Sixteen random picks among the four exports, each of which must behave as it would in a usual
  // order; picking 2 only compares the documentation count.
  for (int i = 0; i < 16; ++i) {
    const auto pick = static_cast<int>(c.random() % 4);
    order += std::string(order.empty() ? "" : ", ") + names[pick];
    c.step("export " + std::string(names[pick]) + " in the order " + order);
    std::string difference;
    switch (pick) {
      case 0:
        if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
          c.fail("after " + order + ": " + difference);
        }
        break;
      case 1:
        // The same tables block is handed over at every pick.
        if (r.plugin().initialize_miniprogram(tables.block()) != 0 || !copies_equal(r, tables)) {
          c.fail("after " + order + ": initialize_miniprogram did not answer 0 with the copies");
        }
        break;
      case 2:
        if (run_documentation(r.plugin()).size() != documentation.size()) {
          c.fail("after " + order + ": the documentation changed");
        }
        break;
      default:
        if (r.plugin().finalize_miniprogram() != 0) {
          c.fail("after " + order + ": finalize_miniprogram did not answer 0");
        }
        break;
    }
    // The first failure ends the check, so the order in its message ends at the export that
    // failed.
    if (c.failed()) {
      return;
    }
  }
}

// The host's block is gone after initialize_miniprogram: abilities must use
// the plug-in's copies, not a pointer into the block.
void table_block_released(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  ProbingHost services;
  HostTables tables(services);
  ProtectedMemory block(kTableBlockSize);
  // Without protected memory the check is skipped rather than failed.
  if (!block.valid()) {
    c.skip("no protected memory for the table block");
    return;
  }
  // The host's block is copied in, so its handles are real, and the plug-in is initialized with
  // the protected copy.
  std::memcpy(block.data(), tables.block(), kTableBlockSize);
  c.step("initialize_miniprogram");
  r.plugin().initialize_miniprogram(reinterpret_cast<const TOrvTables*>(block.data()));
  // The block is made inaccessible only after initialize_miniprogram returned, so initialize may
  // read it but the abilities must not.
  block.make_inaccessible();
  VariableStore variables;
  const std::string escaped = exercise(c, r, variables, 2);
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
}

}  // namespace host_simulator::checks
