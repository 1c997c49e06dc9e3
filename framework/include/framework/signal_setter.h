// Writing a signal into a frame's data bytes through the host's signal setter,
// as generated message wrappers (mp64-messages) do.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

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

// The two's complement bits of a signed field's raw value, 1 to 64 bits:
// (value - offset) / factor rounded half away from zero, held to the field's
// range. NaN has none.
inline std::optional<std::uint64_t> signed_field_bits(double value, double factor, double offset,
                                                      std::int32_t length) {
  const double scaled = std::round((value - offset) / factor);
  if (std::isnan(scaled)) {
    return std::nullopt;
  }
  const std::uint64_t top = std::uint64_t{1} << (length - 1);
  std::uint64_t bits = top - 1U;  // the highest: half - 1 is no double once over 53 bits
  if (scaled < std::ldexp(1.0, length - 1)) {
    bits = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(std::fmax(scaled, -std::ldexp(1.0, length - 1))));
  }
  return bits & (top | (top - 1U));
}

// The raw field value of a signed signal of 1 to 53 bits, as the unsigned number
// whose bits are its two's complement (exact in a double); NaN gives NaN.
inline double signed_field_raw(double value, double factor, double offset, std::int32_t length) {
  const auto bits = signed_field_bits(value, factor, offset, length);
  return bits ? static_cast<double>(*bits) : std::nan("");
}

// Writes a signed signal through a descriptor of its raw field (factor 1,
// offset 0), so the host only ever places an unsigned number's bits; a NaN
// value leaves the field as it is.
inline void set_signed_can_signal(const TMPSignalLayout& raw_field, double factor, double offset,
                                  std::uint8_t* data, double value) {
  if (const auto bits = signed_field_bits(value, factor, offset, raw_field.length)) {
    set_can_signal(raw_field, data, static_cast<double>(*bits));
  }
}

// A signed field of 54 to 64 bits, written in two parts that a double holds
// exactly: the low 32 bits of its two's complement through low_field, the rest
// through high_field (both factor 1, offset 0). Rounding, range and NaN as above.
inline void set_long_signed_can_signal(const TMPSignalLayout& high_field,
                                       const TMPSignalLayout& low_field, double factor,
                                       double offset, std::uint8_t* data, double value) {
  const std::int32_t length = high_field.length + low_field.length;
  if (const auto bits = signed_field_bits(value, factor, offset, length)) {
    set_can_signal(low_field, data, static_cast<double>(*bits & 0xFFFFFFFFU));
    set_can_signal(high_field, data, static_cast<double>(*bits >> 32U));
  }
}

}  // namespace framework
