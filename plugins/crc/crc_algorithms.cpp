#include "crc_algorithms.h"

#include <cstddef>

#include "bit_reflection.h"

namespace {

using Byte = std::uint8_t;

template <class R>
constexpr int kBits = static_cast<int>(sizeof(R) * 8);

// Bytes to read: none for a null buffer or a negative length.
inline std::int32_t readable(const Byte* data, std::int32_t datalen) {
  return data == nullptr || datalen < 0 ? 0 : datalen;
}

// Every form runs the same step on a 32-bit register t whose top holds the
// CRC: shift t left by one, and XOR the polynomial p when the bit shifted out
// was 1. Narrower registers sit in the top bits, with zeros below that stay
// zero. No data-dependent jump: the condition is a mask of all ones or zeros.
//
// Why it runs at the limit of such a step on any out-of-order x86-64 core,
// read from the generated code rather than from one machine's figures: the
// register's own chain is two single-cycle operations per bit, the shift (an
// add or lea) and the XOR, so 2 cycles per bit is the floor. The mask must not
// lengthen it. Taken from t's top bit when it is needed, it would: shift right
// 31, AND, XOR make three in a chain per bit, and when p's top coefficient
// (x^(w-1), bit 31) is set the next mask also waits for this step's XOR. So
// the masks of the next two or three steps are kept beside t, each formed from
// a lower bit of t (shift left, shift right 31) that many steps before its use,
// and kept up to date by XORing in the current mask where p has a bit in
// between. A mask then waits on t for at most five operations spread over
// three or four steps, while t's own chain takes six or eight: whatever the
// polynomial, the chain per bit stays the shift and the XOR. Each byte enters a
// few steps early, just below the bits the masks come from, and rises into
// them through the shifts like any register bit, so it costs no mask work. In
// all five operations per bit, six where p has a bit among the masks', and a
// few per byte: a core issuing four per cycle sustains 2 cycles per bit.
template <int kAhead>
struct Register {
  std::uint32_t t;                                       // the CRC in the top bits
  std::uint32_t mask[static_cast<std::size_t>(kAhead)];  // i steps from now: t's bit 31 - i
};

// All ones or all zeros, as bit 31 of the value.
inline std::uint32_t sign(std::uint32_t v) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
}

template <int kAhead>
[[gnu::always_inline]] inline Register<kAhead> start(std::uint32_t t) {
  if constexpr (kAhead == 2) {
    return {t, {sign(t), sign(t << 1)}};
  } else {
    return {t, {sign(t), sign(t << 1), sign(t << 2)}};
  }
}

// One step, `in` XORed into t after the shift: a byte entering below the bits
// the masks are formed from (kAhead shifts from the top), or zero. Bit 31 - i
// of the next t is t's bit 30 - i, XORed with this step's mask where p has
// that bit: an XOR that folds away where p has not.
template <int kAhead>
[[gnu::always_inline]] inline void step(Register<kAhead>& r, std::uint32_t p, std::uint32_t in) {
  const std::uint32_t now = r.mask[0];
  r.mask[0] = r.mask[1] ^ (now & sign(p));
  if constexpr (kAhead == 3) {
    r.mask[1] = r.mask[2] ^ (now & sign(p << 1));
  }
  r.mask[kAhead - 1] = sign(r.t << kAhead) ^ (now & sign(p << (kAhead - 1)));
  r.t = (r.t << 1) ^ (in ^ (p & now));
}

// The step before: the one that leads to t. p's lowest bit, its x^0
// coefficient, lies where the shift leaves a zero, so t shows whether p went in.
constexpr std::uint32_t step_back(std::uint32_t t, std::uint32_t p) {
  const std::uint32_t lowest = p & (~p + 1U);
  return (t & lowest) != 0 ? ((t ^ p) >> 1) | 0x80000000U : t >> 1;
}

// A turn of the loop: the last kAhead + 1 steps of one byte, the next byte
// entering in the first of them, then the first steps of that byte.
// Written out so that no loop counter sits in the chain.
template <int kAhead>
[[gnu::always_inline]] inline void turn(Register<kAhead>& r, std::uint32_t p, Byte byte) {
  step(r, p, static_cast<std::uint32_t>(byte) << (24 - kAhead));
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
}

// The CRC of the bytes that `next_byte` gives one by one: the register starts
// kAhead + 1 steps back from `initial`, so that the first turn's first steps
// bring it there, and the last byte's last steps follow the loop.
template <int kAhead, class NextByte>
[[gnu::always_inline]] inline std::uint32_t run_ahead(std::uint32_t initial, std::uint32_t p,
                                                      std::int32_t n, NextByte next_byte) {
  std::uint32_t t = step_back(step_back(step_back(initial, p), p), p);
  if constexpr (kAhead == 3) {
    t = step_back(t, p);
  }
  Register<kAhead> r = start<kAhead>(t);
  for (; n != 0; --n) {
    turn(r, p, next_byte());
  }
  step(r, p, 0);
  step(r, p, 0);
  step(r, p, 0);
  if constexpr (kAhead == 3) {
    step(r, p, 0);
  }
  return r.t;
}

// Three masks ahead give the chain more room, but each bit of p among bits 31
// to 29 costs an XOR per step: the third one is kept when p's bit 29 is clear.
// p is a constant here, so only one of the two forms remains, without a jump.
template <class NextByte>
[[gnu::always_inline]] inline std::uint32_t run(std::uint32_t initial, std::uint32_t p,
                                                std::int32_t n, NextByte next_byte) {
  if ((p & 0x20000000U) == 0) {
    return run_ahead<3>(initial, p, n, next_byte);
  }
  return run_ahead<2>(initial, p, n, next_byte);
}

// A value of R's width placed in the top of 32 bits, and back.
template <class R>
constexpr std::uint32_t to_top(R value) {
  return static_cast<std::uint32_t>(value) << (32 - kBits<R>);
}
template <class R>
constexpr R from_top(std::uint32_t value) {
  return static_cast<R>(value >> (32 - kBits<R>));
}

// The register mirrored over its own width, R's bit i to bit w-1-i.
template <class R>
R mirrored(R value) {
  if constexpr (kBits<R> == 8) {
    InvertUint8(&value, &value);
  } else if constexpr (kBits<R> == 16) {
    InvertUint16(&value, &value);
  } else {
    InvertUint32(&value, &value);
  }
  return value;
}

// The forms below are inlined into each CRC function, so that the register's
// initial value and polynomial, mirrored or not, are constants there.
// Most significant bit first; each byte enters the top of the register.
template <class R>
[[gnu::always_inline]] inline R shift_left(R r, R p, const Byte* data, std::int32_t datalen) {
  return from_top<R>(
      run(to_top(r), to_top(p), readable(data, datalen), [&data] { return *data++; }));
}

// Least significant bit first; each byte enters the bottom of the register.
// The register is held mirrored (its bit 0 in bit 31): a shift right of the
// register is a shift left of its mirror, so this form runs the same step as
// the others. Register values enter the mirror as they are mirrored: the
// initial value, the reflected polynomial, each byte, and the result leaves it.
template <class R>
[[gnu::always_inline]] inline R shift_right(R r, R p, const Byte* data, std::int32_t datalen) {
  const std::uint32_t t = run(to_top(mirrored(r)), to_top(mirrored(p)), readable(data, datalen),
                              [&data] { return mirrored(*data++); });
  return mirrored(from_top<R>(t));
}

// Each byte mirrored, then shifted in from the top; the register mirrored at the end.
[[gnu::always_inline]] inline Byte mirrored_bytes(Byte r, Byte p, const Byte* data,
                                                  std::int32_t datalen) {
  const std::uint32_t t = run(to_top(r), to_top(p), readable(data, datalen), [&data] {
    Byte b = *data++;
    InvertUint8(&b, &b);
    return b;
  });
  Byte crc = from_top<Byte>(t);
  InvertUint8(&crc, &crc);
  return crc;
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
