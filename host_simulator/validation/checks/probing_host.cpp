/*
 * Counts the host entries a plug-in calls and can make one of them throw. hit counts each entry
 * before throwing for the one named in throwing, so a throwing entry still shows up in calls. The
 * signal setter finds its field's bits by writing a raw 0 into all-ones bytes, writes the real
 * value, then records those bits in signal_bits and their new contents in signal_values until
 * clear_signal_writes zeroes both.
 */
#include "probing_host.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "host_simulator/bus/signal_codec.h"

namespace host_simulator {

void ProbingHost::set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                                       double value) {
  hit(HostEntryId::set_can_signal_value);
  // The field's bits: those a raw 0 clears in a byte image of all ones.
  TMPSignalLayout raw = signal;
  // With factor 1 and offset 0, the value 0 is a raw zero, clearing every field bit.
  raw.factor = 1.0;
  raw.offset = 0.0;
  std::uint8_t field[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  write_signal(raw, field, 0.0);  // a field outside the bytes clears none
  const std::string misfit = signal_misfit(signal, value);
  // misfits++ == 0 keeps only the first misfit's line.
  if (!misfit.empty() && misfits++ == 0) {
    first_misfit = misfit;
  }
  write_signal(signal, data, value);
  for (int i = 0; i < 8; ++i) {
    const auto bits = static_cast<std::uint8_t>(~field[i]);
    signal_bits[i] = static_cast<std::uint8_t>(signal_bits[i] | bits);
    // A field in the low nibble of byte 0 leaves field[0] at 0xF0, so bits is 0x0F, and only those
    // four bits of signal_values take data[0]'s bits.
    signal_values[i] = static_cast<std::uint8_t>((signal_values[i] & ~bits) | (data[i] & bits));
  }
}

void ProbingHost::clear_signal_writes() {
  std::memset(signal_bits, 0, sizeof signal_bits);
  std::memset(signal_values, 0, sizeof signal_values);
}

void ProbingHost::hit(HostEntryId entry) {
  ++calls[entry];
  if (throwing == entry) {
    throw std::runtime_error(std::string("host fault in ") + host_entry(entry).name);
  }
}

}  // namespace host_simulator
