/*
 * Shared steps of the checks: register_plugin loads and records one registration run with the
 * description read from it, and Running::start adds initialize_miniprogram with its own host
 * tables. same_transcript compares two runs, copies_equal compares the memory at "addr_conf" with
 * a block, and hex formats numbers for messages.
 */
#include "running_plugin.h"

#include <cstdio>
#include <cstring>

namespace host_simulator {

std::string hex(std::intptr_t value) {
  char buffer[32];
  // A negative value prints as its two's complement bits: -1 gives 0xffffffffffffffff.
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

bool same_transcript(const RegistrationRun& a, const RegistrationRun& b, std::string& difference) {
  // Sizes are compared first, so the loop below indexes both runs within range.
  if (a.result != b.result || a.calls.size() != b.calls.size()) {
    difference = std::to_string(a.calls.size()) + " calls with result " + std::to_string(a.result) +
                 ", then " + std::to_string(b.calls.size()) + " calls with result " +
                 std::to_string(b.result);
    return false;
  }
  for (std::size_t i = 0; i < a.calls.size(); ++i) {
    const RegistrationCall& x = a.calls[i];
    const RegistrationCall& y = b.calls[i];
    // Compares the copied texts, not their addresses; the message shows name, data and value even
    // when only kind or extra differ.
    if (x.kind.copy != y.kind.copy || x.name.copy != y.name.copy || x.data.copy != y.data.copy ||
        x.value != y.value || x.extra.copy != y.extra.copy) {
      difference = "call " + std::to_string(i + 1) + " differs: " + x.name.shown() + " " +
                   x.data.shown() + " " + hex(x.value) + ", then " + y.name.shown() + " " +
                   y.data.shown() + " " + hex(y.value);
      return false;
    }
  }
  return true;
}

bool register_plugin(CheckContext& c, Registered& r) {
  r.library = c.load();
  if (!r.library) {
    return false;
  }
  c.step("registration");
  r.run = run_registration(r.plugin());
  // The description is read even from a transcript with problems; those are
  // registration_transcript's findings.
  r.description = read_transcript(r.run).description;
  return true;
}

bool Running::start(CheckContext& c) {
  if (!register_plugin(c, registered)) {
    return false;
  }
  c.step("initialize_miniprogram");
  registered.plugin().initialize_miniprogram(tables.block());
  return true;
}

bool copies_equal(const Registered& r, const HostTables& tables) {
  // An "addr_conf" of 0 is never equal, and nothing is read then.
  return r.description.addr_conf != 0 &&
         std::memcmp(reinterpret_cast<const void*>(r.description.addr_conf), tables.block(),
                     kTableBlockSize) == 0;
}

}  // namespace host_simulator
