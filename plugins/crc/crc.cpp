// crc: the 21 CRC functions registered as custom functions, undocumented.
#include "crc_algorithms.h"
#include "framework/documentation.h"
#include "framework/registration.h"

namespace {
// Every CRC takes the same parameters: "pu8 data, s32 datalen".
constexpr framework::Parameter kParameters[] = {{"pu8", "data"}, {"s32", "datalen"}};
// Every declaration shares kParameters, and custom_function pairs each one with the function of
// the same name from crc_algorithms.h.
constexpr framework::FunctionDeclaration kCRC4_ITU{"CRC4_ITU", kParameters};
constexpr framework::FunctionDeclaration kCRC5_EPC{"CRC5_EPC", kParameters};
constexpr framework::FunctionDeclaration kCRC5_USB{"CRC5_USB", kParameters};
constexpr framework::FunctionDeclaration kCRC5_ITU{"CRC5_ITU", kParameters};
constexpr framework::FunctionDeclaration kCRC6_ITU{"CRC6_ITU", kParameters};
constexpr framework::FunctionDeclaration kCRC7_MMC{"CRC7_MMC", kParameters};
// CRC8 and CRC8_ITU run the same computation, and CRC8_ITU then XORs its result with 0x55.
constexpr framework::FunctionDeclaration kCRC8{"CRC8", kParameters};
constexpr framework::FunctionDeclaration kCRC8_ITU{"CRC8_ITU", kParameters};
constexpr framework::FunctionDeclaration kCRC8_ROHC{"CRC8_ROHC", kParameters};
constexpr framework::FunctionDeclaration kCRC8_MAXIM{"CRC8_MAXIM", kParameters};
constexpr framework::FunctionDeclaration kCRC16_CCITT{"CRC16_CCITT", kParameters};
constexpr framework::FunctionDeclaration kCRC16_CCITT_FALSE{"CRC16_CCITT_FALSE", kParameters};
// CRC16_CCITT_FALSE and CRC16_XMODEM both shift left with 0x1021 and differ only in the start
// value, 0xFFFF against 0.
constexpr framework::FunctionDeclaration kCRC16_XMODEM{"CRC16_XMODEM", kParameters};
constexpr framework::FunctionDeclaration kCRC16_X25{"CRC16_X25", kParameters};
// CRC16_MODBUS and CRC16_IBM share the reflected polynomial 0x8005 and differ only in the initial
// value, 0xFFFF against 0.
constexpr framework::FunctionDeclaration kCRC16_MODBUS{"CRC16_MODBUS", kParameters};
constexpr framework::FunctionDeclaration kCRC16_IBM{"CRC16_IBM", kParameters};
constexpr framework::FunctionDeclaration kCRC16_MAXIM{"CRC16_MAXIM", kParameters};
constexpr framework::FunctionDeclaration kCRC16_USB{"CRC16_USB", kParameters};
constexpr framework::FunctionDeclaration kCRC16_DNP{"CRC16_DNP", kParameters};
// The two 32-bit CRCs return their full pattern cast to int32, so a CRC with bit 31 set reaches
// the host as a negative number.
constexpr framework::FunctionDeclaration kCRC32{"CRC32", kParameters};
constexpr framework::FunctionDeclaration kCRC32_MPEG{"CRC32_MPEG", kParameters};
}  // namespace

std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  // Each function reads nothing for a null data pointer or a negative datalen; otherwise it reads
  // datalen bytes from data.
  const Ability abilities[] = {
      custom_function<kCRC4_ITU>(&CRC4_ITU),
      custom_function<kCRC5_EPC>(&CRC5_EPC),
      custom_function<kCRC5_USB>(&CRC5_USB),
      custom_function<kCRC5_ITU>(&CRC5_ITU),
      custom_function<kCRC6_ITU>(&CRC6_ITU),
      custom_function<kCRC7_MMC>(&CRC7_MMC),
      custom_function<kCRC8>(&CRC8),
      custom_function<kCRC8_ITU>(&CRC8_ITU),
      custom_function<kCRC8_ROHC>(&CRC8_ROHC),
      custom_function<kCRC8_MAXIM>(&CRC8_MAXIM),
      custom_function<kCRC16_CCITT>(&CRC16_CCITT),
      custom_function<kCRC16_CCITT_FALSE>(&CRC16_CCITT_FALSE),
      custom_function<kCRC16_XMODEM>(&CRC16_XMODEM),
      custom_function<kCRC16_X25>(&CRC16_X25),
      custom_function<kCRC16_MODBUS>(&CRC16_MODBUS),
      custom_function<kCRC16_IBM>(&CRC16_IBM),
      custom_function<kCRC16_MAXIM>(&CRC16_MAXIM),
      custom_function<kCRC16_USB>(&CRC16_USB),
      custom_function<kCRC16_DNP>(&CRC16_DNP),
      custom_function<kCRC32>(&CRC32),
      custom_function<kCRC32_MPEG>(&CRC32_MPEG),
  };
  // Automatic start stays off, and the functions keep no state between calls.
  return register_abilities(host, callback, AutoStart::off, abilities);
}

// No documentation entries: a null list with a count of zero.
framework::PluginDocumentation framework::plugin_documentation() { return {"crc", nullptr, 0}; }
