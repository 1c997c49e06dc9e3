// crc: the 21 CRC functions registered as custom functions, undocumented.
#include "crc_algorithms.h"
#include "framework/documentation.h"
#include "framework/registration.h"

std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  constexpr const char* kParameters = "pu8 data, s32 datalen";
  const Ability abilities[] = {
      custom_function("CRC4_ITU", kParameters, &CRC4_ITU),
      custom_function("CRC5_EPC", kParameters, &CRC5_EPC),
      custom_function("CRC5_USB", kParameters, &CRC5_USB),
      custom_function("CRC5_ITU", kParameters, &CRC5_ITU),
      custom_function("CRC6_ITU", kParameters, &CRC6_ITU),
      custom_function("CRC7_MMC", kParameters, &CRC7_MMC),
      custom_function("CRC8", kParameters, &CRC8),
      custom_function("CRC8_ITU", kParameters, &CRC8_ITU),
      custom_function("CRC8_ROHC", kParameters, &CRC8_ROHC),
      custom_function("CRC8_MAXIM", kParameters, &CRC8_MAXIM),
      custom_function("CRC16_CCITT", kParameters, &CRC16_CCITT),
      custom_function("CRC16_CCITT_FALSE", kParameters, &CRC16_CCITT_FALSE),
      custom_function("CRC16_XMODEM", kParameters, &CRC16_XMODEM),
      custom_function("CRC16_X25", kParameters, &CRC16_X25),
      custom_function("CRC16_MODBUS", kParameters, &CRC16_MODBUS),
      custom_function("CRC16_IBM", kParameters, &CRC16_IBM),
      custom_function("CRC16_MAXIM", kParameters, &CRC16_MAXIM),
      custom_function("CRC16_USB", kParameters, &CRC16_USB),
      custom_function("CRC16_DNP", kParameters, &CRC16_DNP),
      custom_function("CRC32", kParameters, &CRC32),
      custom_function("CRC32_MPEG", kParameters, &CRC32_MPEG),
  };
  return register_abilities(host, callback, AutoStart::off, abilities);
}

framework::PluginDocumentation framework::plugin_documentation() { return {"crc", nullptr, 0}; }
