// The last words of a session that the plug-in ended (a crash, a hang, an exit).
#pragma once

#include "host_simulator/bus/simulated_host.h"

namespace host_simulator {

// Both logs as far as they go, written straight to `fd` without allocating.
void write_logs_so_far(int fd, const SimulatedHost& host);

}  // namespace host_simulator
