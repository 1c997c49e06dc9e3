// A plug-in as the checks hold it: loaded and registered once with a host
// that accepts everything, and, for checks of its abilities, also handed the
// host's tables.
#pragma once

#include <memory>
#include <string>

#include "check_context.h"
#include "host_simulator/protocol/host_tables.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace host_simulator {

struct Registered {
  std::unique_ptr<PluginLibrary> library;
  RegistrationRun run;
  PluginDescription description;
  [[nodiscard]] const PluginExports& plugin() const { return library->exports(); }
};

// Loads and registers, or fails the check and answers false.
bool register_plugin(CheckContext& c, Registered& r);

// A registered plug-in whose tables the host has handed over.
struct Running {
  explicit Running(HostServices& services) : tables(services) {}
  bool start(CheckContext& c);
  Registered registered;
  HostTables tables;
};

// Two registrations sent the same calls; else `difference` says where they part.
bool same_transcript(const RegistrationRun& a, const RegistrationRun& b, std::string& difference);

// The plug-in's copies at "addr_conf" hold the block of `tables` byte for byte.
bool copies_equal(const Registered& r, const HostTables& tables);

// An address or number as 0x-hexadecimal, for messages.
std::string hex(std::intptr_t value);

}  // namespace host_simulator
