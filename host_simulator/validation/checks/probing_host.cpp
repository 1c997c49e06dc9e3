#include "probing_host.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "host_simulator/bus/signal_codec.h"

namespace host_simulator {

void ProbingHost::set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                                       double value) {
  hit(HostEntryId::set_can_signal_value);
  std::uint8_t field[8] = {};
  const double all_ones = std::ldexp(1.0, signal.length) - 1.0;
  if (write_signal(signal, field, all_ones * signal.factor + signal.offset)) {
    for (int i = 0; i < 8; ++i) {
      signal_bits[i] = static_cast<std::uint8_t>(signal_bits[i] | field[i]);
    }
  }
  write_signal(signal, data, value);
}

void ProbingHost::hit(HostEntryId entry) {
  ++calls[entry];
  if (throwing == entry) {
    throw std::runtime_error(std::string("host fault in ") + host_entry(entry).name);
  }
}

}  // namespace host_simulator
