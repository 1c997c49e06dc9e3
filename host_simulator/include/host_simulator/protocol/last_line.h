// The one line a fatal end writes (a crash, an exit, a missed deadline),
// built without allocating: a signal handler builds it.
#pragma once

#include <cstddef>
#include <string>

#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::last_line {

// What finish() runs first (report_crashes sets it).
void set_last_words(void (*last_words)(const FatalEnd&));

void start();  // an empty line
void add(const char* text, std::size_t n);
void add(const char* text);
void add(const std::string* text);
void add_number(long long value);
// An ability, as "Plugin:ability" in a host of several plug-ins.
void add_ability(const std::string* ability);
void add_step();  // the step running, when there is one

// Writes the last words and the line, then leaves without running anything of the plug-in.
[[noreturn]] void finish(EndKind kind, int status);

}  // namespace host_simulator::last_line
