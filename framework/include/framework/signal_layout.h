// CAN signal descriptor read by the host's signal setter, 26 bytes, packed.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TMPSignalLayout {
  std::uint8_t value_type;  // 0: kind of the raw value; 0 in every descriptor here
  std::uint8_t is_intel;    // 1: 1 = Intel (little-endian) bit order
  std::int32_t start_bit;   // 2: frame bit of the field's least significant bit
  std::int32_t length;      // 6: width in bits
  double factor;            // 10: physical = raw * factor + offset
  double offset;            // 18
};
#pragma pack(pop)

static_assert(sizeof(TMPSignalLayout) == 26, "TMPSignalLayout is 26 bytes");
static_assert(offsetof(TMPSignalLayout, value_type) == 0, "value_type at 0");
static_assert(offsetof(TMPSignalLayout, is_intel) == 1, "is_intel at 1");
static_assert(offsetof(TMPSignalLayout, start_bit) == 2, "start_bit at 2");
static_assert(offsetof(TMPSignalLayout, length) == 6, "length at 6");
static_assert(offsetof(TMPSignalLayout, factor) == 10, "factor at 10");
static_assert(offsetof(TMPSignalLayout, offset) == 18, "offset at 18");
