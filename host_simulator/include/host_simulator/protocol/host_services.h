// What the simulated host does when a plug-in calls one of its table entries.
// The defaults accept the call and do nothing; a session overrides what it models.
#pragma once

#include <cstdint>
#include <string>

#include "framework/host_tables.h"
#include "host_simulator/protocol/host_entries.h"

namespace host_simulator {

struct LogRecord {
  HostEntryId entry = HostEntryId::debug_log;  // the entry that wrote it
  std::string file;  // empty for test.log_info, which passes no source position
  std::string function;
  std::int32_t line = 0;
  std::string message;
  std::int32_t level = 0;
};

class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual void terminate_application() {}
  virtual void wait(std::int32_t /*time*/, const std::string& /*text*/) {}
  virtual void application_log(const LogRecord& /*record*/) {}
  virtual void test_log(const LogRecord& /*record*/) {}
  virtual void transmit_can(const _TCAN& /*frame*/) {}
  virtual void transmit_lin(const _LIN& /*frame*/) {}
  virtual void set_can_signal_value(const TMPSignalLayout& /*signal*/, std::uint8_t* /*data*/,
                                    double /*value*/) {}
  virtual void transmit_flexray(const _TFlexRay& /*frame*/) {}
  virtual void transmit_ethernet(const _TEthernetHeader& /*frame*/) {}
};

}  // namespace host_simulator
