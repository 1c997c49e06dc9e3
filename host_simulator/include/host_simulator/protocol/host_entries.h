// The host entries the simulated host serves: one row per entry with its name
// and its place in the table block. The table block, the validation's probing
// host and every message about an entry take their names and offsets from here.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "framework/host_tables.h"

namespace host_simulator {

enum class HostTable { app, com, test };

enum class HostEntryId {
  terminate_application,
  wait,
  debug_log,
  transmit_can,
  transmit_lin,
  set_can_signal_value,
  transmit_flexray,
  transmit_ethernet,
  log_info,
  debug_log_info,
};

struct HostEntry {
  HostEntryId id;
  const char* name;  // as messages show it: "app.wait"
  HostTable table;
  std::size_t offset;  // from the start of the table block
};

inline constexpr std::size_t kAppOffset = offsetof(TOrvTables, app);
inline constexpr std::size_t kComOffset = offsetof(TOrvTables, com);
inline constexpr std::size_t kTestOffset = offsetof(TOrvTables, test);

// In the order of HostEntryId.
inline constexpr std::array<HostEntry, 10> kHostEntries = {{
    {HostEntryId::terminate_application, "app.terminate_application", HostTable::app,
     kAppOffset + offsetof(_TOrvApp, terminate_application_fn)},
    {HostEntryId::wait, "app.wait", HostTable::app, kAppOffset + offsetof(_TOrvApp, wait_fn)},
    {HostEntryId::debug_log, "app.debug_log", HostTable::app,
     kAppOffset + offsetof(_TOrvApp, debug_log_fn)},
    {HostEntryId::transmit_can, "com.transmit_can", HostTable::com,
     kComOffset + offsetof(_TOrvCom, transmit_can)},
    {HostEntryId::transmit_lin, "com.transmit_lin", HostTable::com,
     kComOffset + offsetof(_TOrvCom, transmit_lin)},
    {HostEntryId::set_can_signal_value, "com.set_can_signal_value", HostTable::com,
     kComOffset + offsetof(_TOrvCom, set_can_signal_value)},
    {HostEntryId::transmit_flexray, "com.transmit_flexray", HostTable::com,
     kComOffset + offsetof(_TOrvCom, transmit_flexray)},
    {HostEntryId::transmit_ethernet, "com.transmit_ethernet", HostTable::com,
     kComOffset + offsetof(_TOrvCom, transmit_ethernet)},
    {HostEntryId::log_info, "test.log_info", HostTable::test,
     kTestOffset + offsetof(_TOrvTest, log_info_fn)},
    {HostEntryId::debug_log_info, "test.debug_log_info", HostTable::test,
     kTestOffset + offsetof(_TOrvTest, debug_log_info_fn)},
}};

constexpr bool entries_in_id_order() {
  for (std::size_t i = 0; i < kHostEntries.size(); ++i) {
    if (static_cast<std::size_t>(kHostEntries[i].id) != i) {
      return false;
    }
  }
  return true;
}
static_assert(entries_in_id_order(), "kHostEntries is indexed by HostEntryId");

constexpr const HostEntry& host_entry(HostEntryId id) {
  return kHostEntries[static_cast<std::size_t>(id)];
}

// The entry of that name, or null: an unknown name never stands for an offset.
const HostEntry* find_host_entry(const std::string& name);

// A slot of the block as the table and the offset within it: "app+8", "com+16".
std::string slot_name(std::size_t offset);

}  // namespace host_simulator
