// What `run` prints after a scenario: step outcomes, the trace, the logs and
// the variables.
#pragma once

#include <memory>
#include <vector>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"

namespace host_simulator::tool {

// One line per step; answers the number of failed steps.
int print_outcomes(const std::vector<StepOutcome>& outcomes);
// The frames in candump log format, in virtual time; replayed frames only as a count.
void print_trace(const CanBus& bus, const std::vector<std::unique_ptr<Replay>>& replays);
void print_log(const char* title, const std::vector<TimedLog>& log);
void print_variables(Session& session);

}  // namespace host_simulator::tool
