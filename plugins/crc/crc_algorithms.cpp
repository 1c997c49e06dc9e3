#include "crc_algorithms.h"

#include "bit_reflection.h"

namespace {

using Byte = std::uint8_t;

template <class R>
constexpr int kBits = static_cast<int>(sizeof(R) * 8);

// Bytes to read: none for a null buffer or a negative length.
inline std::int32_t readable(const Byte* data, std::int32_t datalen) {
  return data == nullptr || datalen < 0 ? 0 : datalen;
}

// One shift-left step: the bit shifted out becomes an all-ones or all-zeros
// mask that selects P. No data-dependent jump; the compilers build the mask
// with one arithmetic shift, so the chain per bit is three operations.
template <class R>
inline R step_left(R r, R p) {
  const R mask = static_cast<R>(0U - static_cast<unsigned>(r >> (kBits<R> - 1)));
  return static_cast<R>(static_cast<R>(r << 1) ^ (p & mask));
}

// One shift-right step on the register held rotated right by one bit (see
// shift_right). Bit 0 of the register sits in bit 31, where one arithmetic
// shift turns it into the all-ones or all-zeros mask that selects P; after the
// rotation that bit stands in bit 30, and the selected constant clears it
// (kDrop). No data-dependent jump, and three dependent operations per bit, as
// in the shift-left step (a conditional move costs more on some processors).
inline std::uint32_t step_right_rotated(std::uint32_t s, std::uint32_t p_rotated_drop) {
  const auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(s) >> 31);
  return ((s >> 1) | (s << 31)) ^ (p_rotated_drop & mask);
}

// The eight steps of one byte, written out so that no loop counter sits in the chain.
template <class R, R (*Step)(R, R)>
inline R eight_steps(R r, R p) {
  r = Step(r, p);
  r = Step(r, p);
  r = Step(r, p);
  r = Step(r, p);
  r = Step(r, p);
  r = Step(r, p);
  r = Step(r, p);
  return Step(r, p);
}

// Most significant bit first; each byte enters the top of the register.
template <class R>
R shift_left(R r, R p, const Byte* data, std::int32_t datalen) {
  for (std::int32_t n = readable(data, datalen); n != 0; --n) {
    r = static_cast<R>(r ^ static_cast<R>(static_cast<R>(*data++) << (kBits<R> - 8)));
    r = eight_steps<R, step_left<R>>(r, p);
  }
  return r;
}

constexpr std::uint32_t rotate_right_1(std::uint32_t v) { return (v >> 1) | (v << 31); }
constexpr std::uint32_t kDrop = 1U << 30;  // where the old bit 0 lands after the rotation

// Least significant bit first; each byte enters the bottom of the register.
// The register is held in 32 bits rotated right by one (bit 0 in bit 31, bit i
// in bit i-1): R >> 1 ^ P becomes a rotation, a mask and an XOR with P rotated
// the same way. Bits only move down, so nothing reaches the width.
// (R >> 1) ^ P, rotated right by one, is rotate(S) with the old bit 0 cleared,
// XORed with P rotated: both come from XORing rotate(S) with P rotated ^ kDrop.
template <class R>
R shift_right(R r, R p, const Byte* data, std::int32_t datalen) {
  std::uint32_t s = rotate_right_1(r);
  const std::uint32_t p_rotated_drop = rotate_right_1(p) ^ kDrop;
  for (std::int32_t n = readable(data, datalen); n != 0; --n) {
    s ^= rotate_right_1(*data++);
    s = eight_steps<std::uint32_t, step_right_rotated>(s, p_rotated_drop);
  }
  return static_cast<R>((s << 1) | (s >> 31));
}

// Each byte mirrored, then shifted in from the top; the register mirrored at the end.
Byte mirrored_bytes(Byte r, Byte p, const Byte* data, std::int32_t datalen) {
  for (std::int32_t n = readable(data, datalen); n != 0; --n) {
    Byte b = *data++;
    InvertUint8(&b, &b);
    r = static_cast<Byte>(r ^ b);
    r = eight_steps<Byte, step_left<Byte>>(r, p);
  }
  InvertUint8(&r, &r);
  return r;
}

// The shift-right forms hold the normal-form polynomial and mirror it per call.
Byte reflected8(Byte polynomial) {
  InvertUint8(&polynomial, &polynomial);
  return polynomial;
}
std::uint16_t reflected16(std::uint16_t polynomial) {
  InvertUint16(&polynomial, &polynomial);
  return polynomial;
}
std::uint32_t reflected32(std::uint32_t polynomial) {
  InvertUint32(&polynomial, &polynomial);
  return polynomial;
}

// The 32-bit pattern as the host reads it.
inline std::int32_t result(std::uint32_t crc) { return static_cast<std::int32_t>(crc); }

}  // namespace

std::int32_t CRC4_ITU(std::uint8_t* data, std::int32_t datalen) {
  return result(mirrored_bytes(0x00, 0x3 << 4, data, datalen));
}

std::int32_t CRC5_EPC(std::uint8_t* data, std::int32_t datalen) {
  // The 5-bit CRC sits in the top of the 8-bit register: 0x09 << 3.
  return result(shift_left<Byte>(0x48, 0x48, data, datalen) >> 3);
}

std::int32_t CRC5_USB(std::uint8_t* data, std::int32_t datalen) {
  const Byte p = static_cast<Byte>(reflected8(0x05) >> 3);
  return result(shift_right<Byte>(0x1F, p, data, datalen) ^ 0x1FU);
}

std::int32_t CRC5_ITU(std::uint8_t* data, std::int32_t datalen) {
  const Byte p = static_cast<Byte>(reflected8(0x15) >> 3);
  return result(shift_right<Byte>(0x00, p, data, datalen));
}

std::int32_t CRC6_ITU(std::uint8_t* data, std::int32_t datalen) {
  return result(mirrored_bytes(0x00, 0x03 << 2, data, datalen));
}

std::int32_t CRC7_MMC(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<Byte>(0x00, 0x09 << 1, data, datalen) >> 1);
}

std::int32_t CRC8(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<Byte>(0x00, 0x07, data, datalen));
}

std::int32_t CRC8_ITU(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<Byte>(0x00, 0x07, data, datalen) ^ 0x55U);
}

std::int32_t CRC8_ROHC(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<Byte>(0xFF, reflected8(0x07), data, datalen));
}

std::int32_t CRC8_MAXIM(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<Byte>(0x00, reflected8(0x31), data, datalen));
}

std::int32_t CRC16_CCITT(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0x0000, reflected16(0x1021), data, datalen));
}

std::int32_t CRC16_CCITT_FALSE(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<std::uint16_t>(0xFFFF, 0x1021, data, datalen));
}

std::int32_t CRC16_XMODEM(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<std::uint16_t>(0x0000, 0x1021, data, datalen));
}

std::int32_t CRC16_X25(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0xFFFF, reflected16(0x1021), data, datalen) ^ 0xFFFFU);
}

std::int32_t CRC16_MODBUS(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0xFFFF, reflected16(0x8005), data, datalen));
}

std::int32_t CRC16_IBM(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0x0000, reflected16(0x8005), data, datalen));
}

std::int32_t CRC16_MAXIM(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0x0000, reflected16(0x8005), data, datalen) ^ 0xFFFFU);
}

std::int32_t CRC16_USB(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0xFFFF, reflected16(0x8005), data, datalen) ^ 0xFFFFU);
}

std::int32_t CRC16_DNP(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint16_t>(0x0000, reflected16(0x3D65), data, datalen) ^ 0xFFFFU);
}

std::int32_t CRC32(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_right<std::uint32_t>(0xFFFFFFFF, reflected32(0x04C11DB7), data, datalen) ^
                0xFFFFFFFFU);
}

std::int32_t CRC32_MPEG(std::uint8_t* data, std::int32_t datalen) {
  return result(shift_left<std::uint32_t>(0xFFFFFFFF, 0x04C11DB7, data, datalen));
}
