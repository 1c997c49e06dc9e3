// The host's signal setter: places a signal's raw value into eight data bytes.
// Raw value = round((value - offset) / factor), taken modulo 2^length; a raw
// value outside -2^63..2^64-1, NaN or an infinity writes nothing.
// Intel order: bit k of the raw value at frame bit start_bit + k, where frame
// bit n is bit n % 8 of data byte n / 8. Motorola order: start_bit names the
// most significant bit; the next lower bit is the next lower bit of the same
// byte, or bit 7 of the following byte after bit 0.
#pragma once

#include <cstdint>
#include <string>

#include "framework/signal_layout.h"

namespace host_simulator {

// Writes the field and leaves every other bit alone. A length outside 1..64,
// or a field reaching outside the eight bytes, changes nothing and answers false.
bool write_signal(const TMPSignalLayout& signal, std::uint8_t* data, double value);

// Why `value` does not fit the field as an unsigned raw value (0..2^length-1),
// as a line for the host's log, or empty when it fits. The write itself stays
// as above: the real host's treatment of such a value is its own.
std::string signal_misfit(const TMPSignalLayout& signal, double value);

// The raw value of the field (for checks and traces).
std::uint64_t read_signal_raw(const TMPSignalLayout& signal, const std::uint8_t* data);

}  // namespace host_simulator
