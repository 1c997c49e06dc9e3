/*
 * Writes a scaled value into, and reads a raw value out of, a TMPSignalLayout bit field in an
 * eight-byte payload. field_bits maps each raw bit, least significant first, to its frame bit
 * position, and both write_signal and read_signal_raw walk that list. A layout that does not fit
 * yields no positions, so nothing is written and 0 is read. Only write_signal applies offset and
 * factor; signal_misfit checks the same rounded value against the field as unsigned and states the
 * field's range.
 */
#include "host_simulator/bus/signal_codec.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace host_simulator {
namespace {

// Frame bit positions of the raw value's bits, least significant first;
// empty when the field does not fit the eight bytes.
std::vector<int> field_bits(const TMPSignalLayout& signal) {
  const std::int32_t length = signal.length;
  const std::int32_t start = signal.start_bit;
  std::vector<int> bits;
  if (length < 1 || length > 64 || start < 0 || start > 63) {
    return bits;
  }
  // With is_intel set, bits run upward from start_bit: start 4 with length 8 gives bits 4 to 11.
  if (signal.is_intel != 0) {
    if (start + length > 64) {
      return bits;
    }
    for (int k = 0; k < length; ++k) {
      bits.push_back(start + k);
    }
    return bits;
  }
  std::vector<int> from_msb;
  int position = start;
  for (int k = 0; k < length; ++k) {
    if (position < 0 || position > 63) {
      return {};
    }
    from_msb.push_back(position);
    // Otherwise start_bit is the top bit and the walk runs down each byte, jumping from bit 0 to
    // the next byte's bit 7 (position + 15): start 7 with length 12 visits 7..0, then 15..12,
    // reversed so the low bit comes first.
    position = position % 8 == 0 ? position + 15 : position - 1;
  }
  return std::vector<int>(from_msb.rbegin(), from_msb.rend());
}

// The raw value (value - offset) / factor, rounded half away from zero.
double raw_value(const TMPSignalLayout& signal, double value) {
  return std::round((value - signal.offset) / signal.factor);
}

// The shortest text that reads back as the same double: 300, 0.1, 1e+300, nan.
std::string number_text(double value) {
  char text[40];
  if (std::isfinite(value) && value == std::round(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // 17 significant digits always read back as the same finite double, so the loop ends by then.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (!std::isfinite(value) || std::strtod(text, nullptr) == value) {
      break;
    }
  }
  return text;
}

}  // namespace

bool write_signal(const TMPSignalLayout& signal, std::uint8_t* data, double value) {
  const std::vector<int> bits = field_bits(signal);
  const double factor = signal.factor;
  const double offset = signal.offset;
  if (bits.empty() || factor == 0.0 || !std::isfinite(value)) {
    return false;
  }
  const double scaled = std::round((value - offset) / factor);
  // Every raw value a 64-bit field holds; a negative one in two's complement.
  // Both conversions are exact within these bounds.
  const double two_to_63 = std::ldexp(1.0, 63);
  if (!std::isfinite(scaled) || scaled < -two_to_63 || scaled >= 2.0 * two_to_63) {
    return false;
  }
  // Negative raws go through int64 to get two's complement: -1 in an 8-bit field writes 0xFF.
  const std::uint64_t raw = scaled >= 0.0
                                ? static_cast<std::uint64_t>(scaled)
                                : static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
  // Only the field's bits.size() low bits are written, and the other bits of data keep their
  // values; higher raw bits are dropped, so raw 18 in a 4-bit field writes 2.
  for (std::size_t k = 0; k < bits.size(); ++k) {
    const int bit = bits[k];
    const auto mask = static_cast<std::uint8_t>(1U << (bit % 8));
    if (((raw >> k) & 1U) != 0) {
      data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] | mask);
    } else {
      data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] & ~mask);
    }
  }
  return true;
}

std::string signal_misfit(const TMPSignalLayout& signal, double value) {
  const std::int32_t length = signal.length;
  if (length < 1 || length > 64 || signal.factor == 0.0) {
    return {};  // no field to fit: the write is refused as a whole
  }
  const double raw = raw_value(signal, value);
  const double limit = std::ldexp(1.0, length);  // 2^n, exact
  if (std::isfinite(value) && raw >= 0.0 && raw < limit) {
    return {};
  }
  std::string range;
  if (signal.factor == 1.0 && signal.offset == 0.0) {
    const std::uint64_t top = length == 64 ? UINT64_MAX : (std::uint64_t{1} << length) - 1;
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, top);
    range = std::string("0..") + text;
  } else {
    // The physical endpoints are offset and (2^n - 1) * factor + offset, ordered by fmin/fmax
    // because a negative factor swaps them: length 8, factor 0.5, offset -10 gives -10..117.5.
    const double top = (limit - 1.0) * signal.factor + signal.offset;
    const double low = signal.offset;
    range = number_text(std::fmin(low, top)) + ".." + number_text(std::fmax(low, top));
  }
  return "set_can_signal_value: " + number_text(value) + " does not fit the " +
         std::to_string(length) + "-bit unsigned field at bit " + std::to_string(signal.start_bit) +
         " (" + range + ")";
}

// Unscaled and unsigned; 0 when field_bits rejects the layout.
std::uint64_t read_signal_raw(const TMPSignalLayout& signal, const std::uint8_t* data) {
  const std::vector<int> bits = field_bits(signal);
  std::uint64_t raw = 0;
  for (std::size_t k = 0; k < bits.size(); ++k) {
    const int bit = bits[k];
    raw |= static_cast<std::uint64_t>((data[bit / 8] >> (bit % 8)) & 1U) << k;
  }
  return raw;
}

}  // namespace host_simulator
