// Writing a signal into a frame's data bytes through the host's signal setter,
// as generated message wrappers (mp64-messages) do.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/globals.h"
#include "framework/host_entry.h"
#include "framework/signal_layout.h"

namespace framework {

// Raises MissingHostEntry while the host has not handed its tables over.
inline void set_can_signal(const TMPSignalLayout& signal, std::uint8_t* data, double value) {
  require_entry(com.set_can_signal_value, "com.set_can_signal_value")(&signal, data, value);
}

// Signed fields longer than this pass through the host's double in two parts.
constexpr std::int32_t kMaxSignedSetterLength = 53;

// The raw field value of a signed signal of 1 to 53 bits, as the unsigned number
// whose bits are its two's complement: (value - offset) / factor rounded half
// away from zero, held to the field's range. NaN has none and gives NaN.
inline double signed_field_raw(double value, double factor, double offset, std::int32_t length) {
  const double scaled = std::round((value - offset) / factor);
  if (std::isnan(scaled)) {
    return scaled;
  }
  const double half = std::ldexp(1.0, length - 1);
  const double raw = std::fmin(std::fmax(scaled, -half), half - 1.0);
  // Exact: every term is an integer below 2^53; + 0.0 turns -0 into 0.
  return raw < 0.0 ? raw + 2.0 * half : raw + 0.0;
}

// Writes a signed signal through a descriptor of its raw field (factor 1,
// offset 0), so the host only ever places an unsigned number's bits; a NaN
// value leaves the field as it is.
inline void set_signed_can_signal(const TMPSignalLayout& raw_field, double factor, double offset,
                                  std::uint8_t* data, double value) {
  const double raw = signed_field_raw(value, factor, offset, raw_field.length);
  if (!std::isnan(raw)) {
    set_can_signal(raw_field, data, raw);
  }
}

// A signed field of 54 to 64 bits, written in two parts that a double holds
// exactly: the low 32 bits of its two's complement through low_field, the rest
// through high_field (both factor 1, offset 0). Rounding, range and NaN as above.
inline void set_long_signed_can_signal(const TMPSignalLayout& high_field,
                                       const TMPSignalLayout& low_field, double factor,
                                       double offset, std::uint8_t* data, double value) {
  const double scaled = std::round((value - offset) / factor);
  if (std::isnan(scaled)) {
    return;
  }
  const std::int32_t length = high_field.length + low_field.length;
  const double half = std::ldexp(1.0, length - 1);
  std::int64_t raw = 0;
  if (scaled >= half) {  // half - 1 is not a double once the field is over 53 bits
    raw = static_cast<std::int64_t>((std::uint64_t{1} << (length - 1)) - 1U);
  } else {
    raw = static_cast<std::int64_t>(std::fmax(scaled, -half));
  }
  const auto bits = static_cast<std::uint64_t>(raw);
  const std::uint64_t high_mask = (std::uint64_t{1} << high_field.length) - 1U;
  set_can_signal(low_field, data, static_cast<double>(bits & 0xFFFFFFFFU));
  set_can_signal(high_field, data, static_cast<double>((bits >> 32U) & high_mask));
}

}  // namespace framework
