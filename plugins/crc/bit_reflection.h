// Mirroring the bit order of 8-, 16- and 32-bit values: bit i becomes bit w-1-i.
// The destination comes first and may be the source itself: the mirror is built
// in a local and stored once, writing exactly the destination's width.
// Defined here so that the CRC loops can inline them.
#pragma once

#include <cstdint>
#include <utility>

namespace crc_detail {

// Each source bit, from bit 0 upwards, moved to its mirrored place by shift
// and mask: no branch. Written out per bit so that the compiler sees straight
// code (and folds it for a constant) instead of a loop.
template <class T, std::size_t... Bits>
inline T mirror_bits(std::uint32_t value, std::index_sequence<Bits...> /*bits*/) {
  constexpr std::uint32_t kTop = sizeof...(Bits) - 1;
  std::uint32_t mirrored = 0;
  ((mirrored |= ((value >> Bits) & 1U) << (kTop - Bits)), ...);
  return static_cast<T>(mirrored);
}

template <class T>
inline void mirror(T* dst, const T* src) {
  // Built in a local, stored once: dst may be src.
  *dst = mirror_bits<T>(*src, std::make_index_sequence<sizeof(T) * 8>());
}

}  // namespace crc_detail

inline void InvertUint8(std::uint8_t* dst, const std::uint8_t* src) {
  crc_detail::mirror(dst, src);
}
inline void InvertUint16(std::uint16_t* dst, const std::uint16_t* src) {
  crc_detail::mirror(dst, src);
}
inline void InvertUint32(std::uint32_t* dst, const std::uint32_t* src) {
  crc_detail::mirror(dst, src);
}
