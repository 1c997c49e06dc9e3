// The byte layout of BLF files as python-can's BLFWriter writes them and its
// BLFReader reads them, little-endian throughout: a file header ("LOGG", 144
// bytes), then objects ("LOBJ" and a header), the frames' objects packed
// together inside LOG_CONTAINER objects whose data zlib compresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_simulator::blf {

constexpr std::size_t kFileHeaderSize = 144;   // as written; a reader takes the size the file gives
constexpr std::size_t kFileHeaderFields = 72;  // the fields python-can reads of it
// Offsets in the file header.
constexpr std::size_t kHeaderSizeAt = 4;         // u32
constexpr std::size_t kFileSizeAt = 16;          // u64
constexpr std::size_t kUncompressedSizeAt = 24;  // u64
constexpr std::size_t kObjectCountAt = 32;       // u32
constexpr std::size_t kStartTimeAt = 40;         // SYSTEMTIME: eight u16
constexpr std::size_t kStopTimeAt = 56;

// Every object: "LOBJ", u16 header size, u16 header version, u32 object size, u32 type.
constexpr std::size_t kObjectBaseSize = 16;
// Version 1 goes on with u32 flags, u16 client index, u16 object version, u64 timestamp;
// version 2 with u32 flags, u8 timestamp status, a byte, u16 object version, u64
// timestamp and u64 original timestamp.
constexpr std::size_t kObjectHeaderV1Size = 16;
constexpr std::size_t kObjectHeaderV2Size = 24;
constexpr std::uint32_t kTimeTenMicros = 1;  // the flags' unit of the timestamp; else nanoseconds
constexpr std::uint32_t kTimeNanos = 2;

// A container's data after its base header: u16 compression method, 6 bytes,
// u32 uncompressed size, 4 bytes.
constexpr std::size_t kContainerHeaderSize = 16;
constexpr std::uint16_t kNoCompression = 0;
constexpr std::uint16_t kZlibDeflate = 2;
constexpr std::size_t kContainerData =
    std::size_t{128} * 1024;  // uncompressed bytes per container written

enum ObjectType : std::uint32_t {
  kCanMessage = 1,
  kCanError = 2,
  kLogContainer = 10,
  kCanErrorExt = 73,
  kCanMessage2 = 86,
  kCanFdMessage = 100,
  kCanFdMessage64 = 101,
};

// CAN_MESSAGE and CAN_MESSAGE2 after the object header: u16 channel (from 1),
// u8 flags, u8 DLC, u32 identifier, 8 data bytes.
constexpr std::size_t kCanMessageSize = 16;
constexpr std::uint8_t kTxFlag = 0x01;
constexpr std::uint8_t kRemoteFlag = 0x80;
constexpr std::uint32_t kExtendedId = 0x80000000U;
// CAN_FD_MESSAGE: u16 channel, u8 flags, u8 DLC, u32 identifier, u32 frame
// length, u8 bit count, u8 FD flags (bit 0: an FD frame), u8 valid bytes, 5 bytes, 64 data bytes.
constexpr std::size_t kCanFdFlagsAt = 13;
constexpr std::size_t kCanFdValidAt = 14;
constexpr std::size_t kCanFdDataAt = 20;
// CAN_FD_MESSAGE_64: u8 channel, u8 DLC, u8 valid bytes, u8, u32 identifier,
// u32 frame length, u32 flags (0x1000: an FD frame, 0x10: remote), ..., u8
// direction at 34; data at 40.
constexpr std::size_t kCanFd64FlagsAt = 12;
constexpr std::size_t kCanFd64DirectionAt = 34;
constexpr std::size_t kCanFd64DataAt = 40;
constexpr std::uint32_t kCanFd64Fd = 0x1000;
constexpr std::uint32_t kCanFd64Remote = 0x10;

inline std::uint16_t u16_at(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(u16_at(p)) | static_cast<std::uint32_t>(u16_at(p + 2)) << 16;
}
inline std::uint64_t u64_at(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32_at(p)) | static_cast<std::uint64_t>(u32_at(p + 4)) << 32;
}
inline void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(unsigned char* p, std::uint32_t v) {
  put_u16(p, static_cast<std::uint16_t>(v));
  put_u16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void put_u64(unsigned char* p, std::uint64_t v) {
  put_u32(p, static_cast<std::uint32_t>(v));
  put_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace host_simulator::blf
