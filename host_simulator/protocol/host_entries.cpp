/*
 * Looks up host entries by name and turns a table-block offset into a readable slot name relative
 * to the app, com or test table.
 */
#include "host_simulator/protocol/host_entries.h"

namespace host_simulator {

const HostEntry* find_host_entry(const std::string& name) {
  for (const HostEntry& entry : kHostEntries) {
    if (name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

std::string slot_name(std::size_t offset) {
  if (offset < kComOffset) {
    return "app+" + std::to_string(offset - kAppOffset);
  }
  if (offset < kTestOffset) {
    return "com+" + std::to_string(offset - kComOffset);
  }
  return "test+" + std::to_string(offset - kTestOffset);
}

}  // namespace host_simulator
