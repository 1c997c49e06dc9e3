#include "host_simulator/bus/signal_codec.h"

#include <cmath>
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
    position = position % 8 == 0 ? position + 15 : position - 1;
  }
  return std::vector<int>(from_msb.rbegin(), from_msb.rend());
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
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18) {
    return false;
  }
  // Two's complement for negative raw values, cut to the field's length.
  const auto raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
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
