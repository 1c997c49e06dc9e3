// Mirroring the bit order of 8-, 16- and 32-bit values: bit i becomes bit w-1-i.
// The destination comes first and may be the source itself: the mirror is built
// in a local and stored once, writing exactly the destination's width.
// Defined here so that the CRC loops can inline them.
#pragma once

#include <cstdint>

namespace crc_detail {

// Mirrored by swapping ever smaller halves (16, 8, 4, 2 and 1 bits) with
// shifts and masks: no branch, five levels deep whatever the width, and folded
// by the compiler for a constant.
template <class T>
constexpr T mirror_bits(std::uint32_t value) {
  std::uint32_t v = value;
  v = (v >> 16) | (v << 16);
  v = ((v >> 8) & 0x00FF00FFU) | ((v & 0x00FF00FFU) << 8);
  v = ((v >> 4) & 0x0F0F0F0FU) | ((v & 0x0F0F0F0FU) << 4);
  v = ((v >> 2) & 0x33333333U) | ((v & 0x33333333U) << 2);
  v = ((v >> 1) & 0x55555555U) | ((v & 0x55555555U) << 1);
  return static_cast<T>(v >> (32 - sizeof(T) * 8));  // the source's bits sat at the bottom
}

template <class T>
inline void mirror(T* dst, const T* src) {
  // Built in a local, stored once: dst may be src.
  *dst = mirror_bits<T>(*src);
}

}  // namespace crc_detail

// A byte by two multiplications and a mask, no jump, a few cycles that stay
// off the CRC register's chain: the first product lays four copies of the
// byte side by side, the mask keeps each bit once, from the copy where the
// second product's sum of shifted copies carries it to its mirrored place
// in bits 32 to 39.
inline void InvertUint8(std::uint8_t* dst, const std::uint8_t* src) {
  const std::uint64_t spread = (*src * std::uint64_t{0x80200802}) & std::uint64_t{0x0884422110};
  *dst = static_cast<std::uint8_t>((spread * std::uint64_t{0x0101010101}) >> 32);
}
inline void InvertUint16(std::uint16_t* dst, const std::uint16_t* src) {
  crc_detail::mirror(dst, src);
}
inline void InvertUint32(std::uint32_t* dst, const std::uint32_t* src) {
  crc_detail::mirror(dst, src);
}
