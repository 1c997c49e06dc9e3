// Frames as lines of the candump log format: "(seconds.micros) can0 7C1#0322F194...".
// Standard identifiers take three hex digits, extended ones eight; a remote
// frame is "#R" and its length from 1 to 8 ("#R4"); the data shows min(dlc, 8)
// bytes. Files carry a base time (candump logs count from the epoch) and the
// direction flag.
#pragma once

#include <string>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

struct TraceFormat {
  BusTime base = 0;        // added to the virtual time: microseconds since the epoch
  bool direction = false;  // " T" for frames from the host side, " R" for frames from nodes
};

std::string candump_line(const TracedFrame& traced, const TraceFormat& format = {});

// A time as candump writes it: seconds with six decimals ("1.000500").
std::string seconds_text(BusTime time);

}  // namespace host_simulator
