// Frames as lines of the candump log format: "(seconds.micros) can0 7C1#0322F194...".
// Standard identifiers take three hex digits, extended ones eight; a remote
// frame is "#R"; the data shows min(dlc, 8) bytes.
#pragma once

#include <string>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

std::string candump_line(const TracedFrame& traced);

}  // namespace host_simulator
