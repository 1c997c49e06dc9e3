// 21 bitwise, table-free CRCs, named here by the catalogue parameter set each
// one computes. Each reads `datalen` bytes from `data` once, first to last, and
// returns the CRC in the low bits of the 32-bit result, higher bits zero.
// A null `data` or a `datalen` of 0 or below reads nothing and gives the
// empty-input value. No state: any number of calls may run at once.
#pragma once

#include <cstdint>

std::int32_t CRC4_ITU(std::uint8_t* data, std::int32_t datalen);           // CRC-4/G-704
std::int32_t CRC5_EPC(std::uint8_t* data, std::int32_t datalen);           // CRC-5/EPC-C1G2
std::int32_t CRC5_USB(std::uint8_t* data, std::int32_t datalen);           // CRC-5/USB
std::int32_t CRC5_ITU(std::uint8_t* data, std::int32_t datalen);           // CRC-5/G-704
std::int32_t CRC6_ITU(std::uint8_t* data, std::int32_t datalen);           // CRC-6/G-704
std::int32_t CRC7_MMC(std::uint8_t* data, std::int32_t datalen);           // CRC-7/MMC
std::int32_t CRC8(std::uint8_t* data, std::int32_t datalen);               // CRC-8/SMBUS
std::int32_t CRC8_ITU(std::uint8_t* data, std::int32_t datalen);           // CRC-8/I-432-1
std::int32_t CRC8_ROHC(std::uint8_t* data, std::int32_t datalen);          // CRC-8/ROHC
std::int32_t CRC8_MAXIM(std::uint8_t* data, std::int32_t datalen);         // CRC-8/MAXIM-DOW
std::int32_t CRC16_CCITT(std::uint8_t* data, std::int32_t datalen);        // CRC-16/KERMIT
std::int32_t CRC16_CCITT_FALSE(std::uint8_t* data, std::int32_t datalen);  // CRC-16/IBM-3740
std::int32_t CRC16_XMODEM(std::uint8_t* data, std::int32_t datalen);       // CRC-16/XMODEM
std::int32_t CRC16_X25(std::uint8_t* data, std::int32_t datalen);          // CRC-16/IBM-SDLC
std::int32_t CRC16_MODBUS(std::uint8_t* data, std::int32_t datalen);       // CRC-16/MODBUS
std::int32_t CRC16_IBM(std::uint8_t* data, std::int32_t datalen);          // CRC-16/ARC
std::int32_t CRC16_MAXIM(std::uint8_t* data, std::int32_t datalen);        // CRC-16/MAXIM-DOW
std::int32_t CRC16_USB(std::uint8_t* data, std::int32_t datalen);          // CRC-16/USB
std::int32_t CRC16_DNP(std::uint8_t* data, std::int32_t datalen);          // CRC-16/DNP
std::int32_t CRC32(std::uint8_t* data, std::int32_t datalen);              // CRC-32/ISO-HDLC
std::int32_t CRC32_MPEG(std::uint8_t* data, std::int32_t datalen);         // CRC-32/MPEG-2
