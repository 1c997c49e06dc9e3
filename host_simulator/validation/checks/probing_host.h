// Host services that count which named entries a plug-in calls, and can make
// one of them throw. Its signal setter writes, and remembers which data bits
// it wrote and what into them: a change there to that value is the host's
// doing, on request. It also keeps the values it was handed that did not fit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host_simulator/protocol/host_entries.h"
#include "host_simulator/protocol/host_services.h"

namespace host_simulator {

class ProbingHost : public HostServices {
 public:
  std::map<HostEntryId, int> calls;
  std::optional<HostEntryId> throwing;
  // Since the last clear_signal_writes(): the data bits the setter wrote, and
  // the last value it wrote into each.
  std::uint8_t signal_bits[8] = {};
  std::uint8_t signal_values[8] = {};
  void clear_signal_writes();
  // Values outside their field: how many, and the host's line for the first.
  int misfits = 0;
  std::string first_misfit;

  void terminate_application() override { hit(HostEntryId::terminate_application); }
  void wait(std::int32_t, const std::string&) override { hit(HostEntryId::wait); }
  void application_log(const LogRecord& r) override { hit(r.entry); }
  void test_log(const LogRecord& r) override { hit(r.entry); }
  void transmit_can(const _TCAN&) override { hit(HostEntryId::transmit_can); }
  void transmit_lin(const _LIN&) override { hit(HostEntryId::transmit_lin); }
  void set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                            double value) override;
  void transmit_flexray(const _TFlexRay&) override { hit(HostEntryId::transmit_flexray); }
  void transmit_ethernet(const _TEthernetHeader&) override { hit(HostEntryId::transmit_ethernet); }

 private:
  void hit(HostEntryId entry);
};

}  // namespace host_simulator
