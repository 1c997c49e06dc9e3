// Frames as ASC lines and BLF objects, as python-can's ASCWriter and BLFWriter
// write them, so that its readers give back the same frames, channels (ASC and
// BLF channel 1 is the frame's channel 0), directions and times. ASC times
// count from the trigger block's start, the virtual time 0; BLF times from the
// file header's start time, the trace's base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_simulator/bus/blf_layout.h"
#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

// The lines before the first frame: date, base, trigger block, all at `base` (µs since the epoch).
std::string asc_header(BusTime base);
// "   0.000100 1  123             Rx   d 8 01 02 03 04 05 06 07 08"
std::string asc_line(const TracedFrame& traced);
constexpr const char* kAscEnd = "End TriggerBlock\n";

namespace blf {

constexpr std::size_t kFrameObjectSize = 48;  // header of version 1 and a CAN_MESSAGE

// The start of a BLF trace whose times count from `base` (µs since the epoch):
// the file header's start time, to the millisecond (0 before 1990, as python-can takes it).
BusTime start_time(BusTime base);
// A frame's CAN_MESSAGE object, `time_us` after the start time.
void frame_object(const TracedFrame& traced, BusTime time_us, unsigned char* object);
// A LOG_CONTAINER's 32 bytes of headers for `stored` bytes as the file holds them.
void container_header(std::uint16_t method, std::size_t stored, std::size_t unpacked,
                      unsigned char* header);
struct FileCounts {
  std::uint64_t file_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t objects = 0;
  BusTime start = 0;  // µs since the epoch, 0 for none
  BusTime stop = 0;
};
// The file header (kFileHeaderSize bytes). Times are written as local time, as python-can reads
// them.
void file_header(const FileCounts& counts, unsigned char* header);

}  // namespace blf
}  // namespace host_simulator
