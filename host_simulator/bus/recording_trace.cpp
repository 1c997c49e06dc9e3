/*
 * Formats traced frames for two outputs: ASC text lines with their header, and the binary BLF
 * objects and file header. asc_header and asc_line build text; within blf, frame_object fills one
 * fixed-size CAN message object, container_header writes the header placed before a container's
 * stored bytes, and file_header writes the counts and the start and stop dates. Times before
 * kUnixTimeFrom count as having no date: start_time gives 0 and put_system_time leaves zeros.
 * Dates are in the local time zone.
 */
#include "host_simulator/bus/recording_trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host_simulator/bus/blf_layout.h"
#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/bus/frame_pattern.h"

namespace host_simulator {
namespace {

constexpr BusTime kUnixTimeFrom = BusTime{631152000} * 1000000;  // 1990: earlier is no date

std::tm local_time(BusTime us) {
  const auto seconds = static_cast<std::time_t>(us / 1000000);
  std::tm parts{};
#if defined(_WIN32)
  localtime_s(&parts, &seconds);
#else
  // The reentrant form fills the caller's std::tm rather than a shared one; the Windows call takes
  // its arguments in the opposite order.
  localtime_r(&seconds, &parts);
#endif
  return parts;
}

// "Sun Dec 13 06:35:54.123 PM 2026", in English whatever the locale.
std::string asc_date(BusTime us) {
  // Fixed tables keep names English, where strftime's %a and %b would follow the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = local_time(us);
  // Hour 0 shows as 12 AM and hour 18 as 06 PM.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char text[64];
  // The milliseconds come from the microseconds: 1234567 us gives 1234 ms, printed as 234.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.%03d %s %d", kDays[t.tm_wday % 7],
                kMonths[t.tm_mon % 12], t.tm_mday, hour12, t.tm_min, t.tm_sec,
                static_cast<int>(us / 1000 % 1000), t.tm_hour < 12 ? "AM" : "PM", t.tm_year + 1900);
  return text;
}

}  // namespace

std::string asc_header(BusTime base) {
  const std::string date = asc_date(base);
  // The same date opens the file and its trigger block.
  return "date " + date + "\nbase hex  timestamps absolute\ninternal events logged\n" +
         "Begin Triggerblock " + date + "\n   0.000000 Start of measurement\n";
}

std::string asc_line(const TracedFrame& traced) {
  const _TCAN& f = traced.frame;
  std::string time = " " + seconds_text(traced.time);  // python-can's "{: 9.6f}"
  // Left-padded with spaces to at least nine characters, so short times line up on the right.
  if (time.size() < 9) {
    time.insert(0, 9 - time.size(), ' ');
  }
  const bool extended = is_extended(f);
  // An extended id keeps its 29 bits, a standard one its 11.
  const auto id = static_cast<std::uint32_t>(f.id) & (extended ? 0x1FFFFFFFU : 0x7FFU);
  char head[96];
  char id_text[16];
  // An extended 0x18DAF110 prints as "18DAF110x", a standard 0x123 as "123", in uppercase hex.
  std::snprintf(id_text, sizeof id_text, extended ? "%" PRIX32 "x" : "%" PRIX32, id);
  // The DLC field is printed as given, but at most 8 data bytes follow it.
  const unsigned dlc = f.dlc & 0x0FU;
  // Channels are shown one-based; a remote frame is marked 'r' and prints no data bytes.
  std::snprintf(head, sizeof head, "%s %u  %-15s %-4s %c %X", time.c_str(), f.channel + 1U, id_text,
                traced.from_host ? "Tx" : "Rx", f.get_is_data() ? 'd' : 'r', dlc);
  std::string line = head;
  if (f.get_is_data()) {
    for (unsigned i = 0; i < (dlc < 8 ? dlc : 8); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", f.data[i]);
      line += byte;
    }
  }
  return line + "\n";
}

namespace blf {
namespace {

constexpr unsigned char kObjectSignature[4] = {'L', 'O', 'B', 'J'};
constexpr unsigned char kFileSignature[4] = {'L', 'O', 'G', 'G'};

}  // namespace

// Rounded down to whole milliseconds: 1700000000123456 becomes 1700000000123000; a base before
// 1990 gives 0.
BusTime start_time(BusTime base) { return base < kUnixTimeFrom ? 0 : base / 1000 * 1000; }

void frame_object(const TracedFrame& traced, BusTime time_us, unsigned char* object) {
  const _TCAN& f = traced.frame;
  // Zeroed first so reserved fields and unused data bytes are 0.
  std::memset(object, 0, kFrameObjectSize);
  std::memcpy(object, kObjectSignature, sizeof kObjectSignature);
  put_u16(object + 4, kObjectBaseSize + kObjectHeaderV1Size);
  put_u16(object + 6, 1);
  put_u32(object + 8, kFrameObjectSize);
  put_u32(object + 12, kCanMessage);
  put_u32(object + 16, kTimeNanos);
  // Negative times become 0, and microseconds are turned into nanoseconds by times 1000, to match
  // kTimeNanos.
  put_u64(object + 24, static_cast<std::uint64_t>(time_us < 0 ? 0 : time_us) * 1000);
  unsigned char* body = object + kObjectBaseSize + kObjectHeaderV1Size;
  // One-based channel, as in the ASC lines.
  put_u16(body, static_cast<std::uint16_t>(f.channel + 1));
  body[2] = static_cast<unsigned char>((traced.from_host ? kTxFlag : 0) |
                                       (f.get_is_data() ? 0 : kRemoteFlag));
  body[3] = f.dlc & 0x0FU;
  const bool extended = is_extended(f);
  const auto id = static_cast<std::uint32_t>(f.id);
  put_u32(body + 4, extended ? (id & 0x1FFFFFFFU) | kExtendedId : id & 0x7FFU);
  if (f.get_is_data()) {
    // A remote frame carries no data, and a data frame copies at most 8 bytes whatever its DLC.
    std::memcpy(body + 8, f.data, f.dlc < 8 ? f.dlc : 8);
  }
}

void container_header(std::uint16_t method, std::size_t stored, std::size_t unpacked,
                      unsigned char* header) {
  std::memset(header, 0, kObjectBaseSize + kContainerHeaderSize);
  std::memcpy(header, kObjectSignature, sizeof kObjectSignature);
  put_u16(header + 4, kObjectBaseSize);
  put_u16(header + 6, 1);
  // The size counts the header and the stored bytes; the unpacked size goes at offset 24.
  put_u32(header + 8, static_cast<std::uint32_t>(kObjectBaseSize + kContainerHeaderSize + stored));
  put_u32(header + 12, kLogContainer);
  put_u16(header + 16, method);
  put_u32(header + 24, static_cast<std::uint32_t>(unpacked));
}

namespace {

void put_system_time(unsigned char* at, BusTime us) {
  if (us < kUnixTimeFrom) {
    return;  // zeros: no date
  }
  const std::tm t = local_time(us);
  // Written in this order: year, month from 1, weekday, day, hour, minute, second, millisecond.
  const int fields[8] = {
      t.tm_year + 1900, t.tm_mon + 1, t.tm_wday, t.tm_mday,
      t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<int>(us / 1000 % 1000)};
  for (std::size_t i = 0; i < 8; ++i) {
    put_u16(at + 2 * i, static_cast<std::uint16_t>(fields[i]));
  }
}

}  // namespace

void file_header(const FileCounts& counts, unsigned char* header) {
  std::memset(header, 0, kFileHeaderSize);
  std::memcpy(header, kFileSignature, sizeof kFileSignature);
  put_u32(header + kHeaderSizeAt, kFileHeaderSize);
  // Application 5 of version 0.0.0, log format 2.6.8.1: what python-can writes.
  const unsigned char versions[8] = {5, 0, 0, 0, 2, 6, 8, 1};
  std::memcpy(header + 8, versions, sizeof versions);
  put_u64(header + kFileSizeAt, counts.file_size);
  put_u64(header + kUncompressedSizeAt, counts.uncompressed_size);
  put_u32(header + kObjectCountAt, counts.objects);
  // Each stays zero when its time is before 1990.
  put_system_time(header + kStartTimeAt, counts.start);
  put_system_time(header + kStopTimeAt, counts.stop);
}

}  // namespace blf
}  // namespace host_simulator
