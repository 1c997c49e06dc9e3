// What the library's parts share about the process they run in.
#pragma once

#include "host_simulator/protocol/fault_report.h"

namespace mp64 {

// Whether contain_faults() made this process a host of plug-ins of its own.
bool faults_contained();

// For a program that did not call contain_faults(): faults inside an ability
// reported, the rest left to the program. Once per process.
void report_library_faults();
// What a Simulator's last words write (its logs so far) when no scenario runs.
void set_live_logs_writer(void (*write)(const host_simulator::FatalEnd&));

// What a running scenario writes when the plug-in ends the process (null: nothing),
// before the program's own last words.
void set_scenario_last_words(void (*last_words)(const host_simulator::FatalEnd&));

}  // namespace mp64
