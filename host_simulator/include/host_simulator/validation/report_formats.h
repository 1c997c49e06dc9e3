// A validation report as text for people, and as JSON and JUnit XML for
// machines. Every form carries the seed, so a failure can be replayed.
#pragma once

#include <string>

#include "host_simulator/validation/validation.h"

namespace host_simulator {

// One line per check that did not simply pass, its details indented, a line of
// counts, and as the last line "N passed, M failed".
std::string report_text(const ValidationReport& report);
std::string report_json(const ValidationReport& report);
std::string report_junit(const ValidationReport& report);

}  // namespace host_simulator
