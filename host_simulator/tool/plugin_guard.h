// What `run` sets up first, in the fault reports' own terms: the plug-in's
// console kept apart from the tool's own output, its faults reported as one
// line, and a deadline on each call into it (mp64::contain_faults).
#pragma once

#include "call_timeout.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::tool {

// `last_words` writes what is pending when the plug-in ends the run.
void guard_plugin(double call_timeout_seconds, void (*last_words)(const FatalEnd&));

}  // namespace host_simulator::tool
