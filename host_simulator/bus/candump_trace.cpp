/*
 * Formats traced frames as candump log lines, "(seconds.micros) canN ID#DATA" with an optional T
 * or R direction, and formats bus times as seconds text.
 */
#include "host_simulator/bus/candump_trace.h"

#include <cinttypes>
#include <cstdio>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/protocol/call_arguments.h"

namespace host_simulator {

std::string seconds_text(BusTime time) {
  char text[32];
  // Microseconds are split into whole seconds and a six-digit fraction, so 1500000 becomes
  // "1.500000".
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, time / 1000000, time % 1000000);
  return text;
}

std::string candump_line(const TracedFrame& traced, const TraceFormat& format) {
  const _TCAN& f = traced.frame;
  // format.base is added to the bus time before printing.
  const BusTime time = format.base + traced.time;
  char head[64];
  const bool extended = is_extended(f);
  const auto id = static_cast<std::uint32_t>(f.id);
  std::snprintf(head, sizeof head, "(%" PRId64 ".%06" PRId64 ") can%u ", time / 1000000,
                time % 1000000, static_cast<unsigned>(f.channel));
  char id_text[16];
  std::snprintf(id_text, sizeof id_text, extended ? "%08" PRIX32 : "%03" PRIX32,
                extended ? (id & 0x1FFFFFFFU) : (id & 0x7FFU));
  std::string line = std::string(head) + id_text + "#";
  // T marks frames with no sending node (from_host), R marks node frames, and the direction is
  // empty when format.direction is off.
  const char* direction = !format.direction ? "" : traced.from_host ? " T" : " R";
  if (!f.get_is_data()) {  // the length after R, as can-utils and python-can read it
    return line + "R" + (f.dlc >= 1 && f.dlc <= 8 ? std::to_string(f.dlc) : "") + direction;
  }
  // The dlc is capped at 8, so at most the eight data bytes are printed.
  return line + hex_text(f.data, f.dlc < 8 ? f.dlc : 8) + direction;
}

}  // namespace host_simulator
