// What the two CRC timing programs share: a plain bitwise reference of each of
// the 21 CRCs, and the name of the processor they ran on.
//
// A reference is the textbook loop: the byte XORed into the register, then one
// bit per iteration, shifted and XORed with the polynomial when the bit going
// out is set. It has the register width and direction of the plug-in's function
// of the same name (the reflected CRCs, CRC4_ITU and CRC6_ITU among them, shift
// right with the mirrored polynomial), and its constants fixed at compile time.
// Built by the same compiler with the same flags as the plug-in and called the
// same way, through an address, it is what the plug-in's speed is measured
// against.
#pragma once

#include <cpuid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace crc_reference {

template <class R, R Poly, R Init>
R shift_left(const std::uint8_t* data, std::int32_t datalen) {
  constexpr int kBits = static_cast<int>(sizeof(R) * 8);
  constexpr R kTop = static_cast<R>(R{1} << (kBits - 1));
  R crc = Init;
  for (std::int32_t i = 0; i < datalen; ++i) {
    crc = static_cast<R>(crc ^ static_cast<R>(R{data[i]} << (kBits - 8)));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & kTop) != 0 ? static_cast<R>((crc << 1) ^ Poly) : static_cast<R>(crc << 1);
    }
  }
  return crc;
}

template <class R, R Poly, R Init>
R shift_right(const std::uint8_t* data, std::int32_t datalen) {
  R crc = Init;
  for (std::int32_t i = 0; i < datalen; ++i) {
    crc = static_cast<R>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<R>((crc >> 1) ^ Poly) : static_cast<R>(crc >> 1);
    }
  }
  return crc;
}

using Byte = std::uint8_t;
using Half = std::uint16_t;
using Word = std::uint32_t;

inline std::int32_t result(std::uint32_t crc) { return static_cast<std::int32_t>(crc); }

// Widths below 8 in an 8-bit register: on top when shifting left (then moved
// down), at the bottom with the mirrored polynomial when shifting right.
inline std::int32_t CRC4_ITU(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0xC, 0x0>(d, n));
}
inline std::int32_t CRC5_EPC(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Byte, 0x48, 0x48>(d, n) >> 3U);
}
inline std::int32_t CRC5_USB(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0x14, 0x1F>(d, n) ^ 0x1FU);
}
inline std::int32_t CRC5_ITU(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0x15, 0x00>(d, n));
}
inline std::int32_t CRC6_ITU(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0x30, 0x00>(d, n));
}
inline std::int32_t CRC7_MMC(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Byte, 0x12, 0x00>(d, n) >> 1U);
}
inline std::int32_t CRC8(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Byte, 0x07, 0x00>(d, n));
}
inline std::int32_t CRC8_ITU(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Byte, 0x07, 0x00>(d, n) ^ 0x55U);
}
inline std::int32_t CRC8_ROHC(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0xE0, 0xFF>(d, n));
}
inline std::int32_t CRC8_MAXIM(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Byte, 0x8C, 0x00>(d, n));
}
inline std::int32_t CRC16_CCITT(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0x8408, 0x0000>(d, n));
}
inline std::int32_t CRC16_CCITT_FALSE(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Half, 0x1021, 0xFFFF>(d, n));
}
inline std::int32_t CRC16_XMODEM(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Half, 0x1021, 0x0000>(d, n));
}
inline std::int32_t CRC16_X25(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0x8408, 0xFFFF>(d, n) ^ 0xFFFFU);
}
inline std::int32_t CRC16_MODBUS(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0xA001, 0xFFFF>(d, n));
}
inline std::int32_t CRC16_IBM(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0xA001, 0x0000>(d, n));
}
inline std::int32_t CRC16_MAXIM(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0xA001, 0x0000>(d, n) ^ 0xFFFFU);
}
inline std::int32_t CRC16_USB(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0xA001, 0xFFFF>(d, n) ^ 0xFFFFU);
}
inline std::int32_t CRC16_DNP(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Half, 0xA6BC, 0x0000>(d, n) ^ 0xFFFFU);
}
inline std::int32_t CRC32(std::uint8_t* d, std::int32_t n) {
  return result(shift_right<Word, 0xEDB88320, 0xFFFFFFFF>(d, n) ^ 0xFFFFFFFFU);
}
inline std::int32_t CRC32_MPEG(std::uint8_t* d, std::int32_t n) {
  return result(shift_left<Word, 0x04C11DB7, 0xFFFFFFFF>(d, n));
}

using Function = std::int32_t (*)(std::uint8_t*, std::int32_t);

struct Entry {
  const char* name;
  Function function;
};

inline constexpr Entry kAll[] = {
    {"CRC4_ITU", &CRC4_ITU},
    {"CRC5_EPC", &CRC5_EPC},
    {"CRC5_USB", &CRC5_USB},
    {"CRC5_ITU", &CRC5_ITU},
    {"CRC6_ITU", &CRC6_ITU},
    {"CRC7_MMC", &CRC7_MMC},
    {"CRC8", &CRC8},
    {"CRC8_ITU", &CRC8_ITU},
    {"CRC8_ROHC", &CRC8_ROHC},
    {"CRC8_MAXIM", &CRC8_MAXIM},
    {"CRC16_CCITT", &CRC16_CCITT},
    {"CRC16_CCITT_FALSE", &CRC16_CCITT_FALSE},
    {"CRC16_XMODEM", &CRC16_XMODEM},
    {"CRC16_X25", &CRC16_X25},
    {"CRC16_MODBUS", &CRC16_MODBUS},
    {"CRC16_IBM", &CRC16_IBM},
    {"CRC16_MAXIM", &CRC16_MAXIM},
    {"CRC16_USB", &CRC16_USB},
    {"CRC16_DNP", &CRC16_DNP},
    {"CRC32", &CRC32},
    {"CRC32_MPEG", &CRC32_MPEG},
};

// The reference of the same name, or null.
inline Function find(const std::string& name) {
  for (const Entry& e : kAll) {
    if (name == e.name) {
      return e.function;
    }
  }
  return nullptr;
}

// The processor's brand text and family/model numbers, from the processor
// itself, so the same on Linux and under Wine.
inline std::string processor_name() {
  unsigned int regs[12] = {};
  unsigned int top = 0;
  unsigned int b = 0;
  unsigned int c = 0;
  unsigned int d = 0;
  if (__get_cpuid(0x80000000U, &top, &b, &c, &d) == 0 || top < 0x80000004U) {
    return "unknown processor";
  }
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned int* r = regs + 4 * i;
    __get_cpuid(0x80000002U + static_cast<unsigned int>(i), &r[0], &r[1], &r[2], &r[3]);
  }
  char brand[49] = {};
  std::memcpy(brand, regs, 48);
  std::string name(brand);
  name.erase(0, name.find_first_not_of(' '));
  unsigned int a = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    const unsigned int family = ((a >> 8U) & 0xFU) + ((a >> 20U) & 0xFFU);
    const unsigned int model = ((a >> 4U) & 0xFU) | ((a >> 12U) & 0xF0U);
    name += " (family " + std::to_string(family) + ", model " + std::to_string(model) + ")";
  }
  return name;
}

}  // namespace crc_reference
