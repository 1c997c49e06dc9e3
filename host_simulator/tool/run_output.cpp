#include "run_output.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "host_simulator/bus/candump_trace.h"

namespace host_simulator::tool {
int print_outcomes(const std::vector<StepOutcome>& outcomes) {
  int failed = 0;
  for (const StepOutcome& o : outcomes) {
    if (o.step == nullptr) {  // after the last step, while a replay went on
      std::printf("  FAILED after the last step: %s\n", o.message.c_str());
    } else {
      std::printf("  %s line %d: %s%s%s\n", o.failed ? "FAILED" : "ok    ", o.step->line,
                  o.step->text.c_str(), o.message.empty() ? "" : "  ->  ", o.message.c_str());
    }
    failed += o.failed ? 1 : 0;
  }
  return failed;
}

void print_trace(const CanBus& bus, const std::vector<std::unique_ptr<Replay>>& replays) {
  std::printf(
      "\nTrace (candump log format, virtual time; Tx from the host side, Rx from nodes):\n");
  for (const TracedFrame& traced : bus.trace()) {
    const std::string line = candump_line(traced);
    // Tx: sent by the plug-in or the user through the host; Rx: sent by a simulated node.
    std::printf("  %s  %s\n", traced.from_host ? "Tx" : "Rx", line.c_str());
  }
  for (const auto& replay : replays) {
    std::printf("  Rx  %zu frames replayed from %s (in the trace file, not shown here)\n",
                replay->sent(), replay->path().c_str());
  }
}

void print_log(const char* title, const std::vector<TimedLog>& log) {
  std::printf("\n%s:%s\n", title, log.empty() ? " (empty)" : "");
  for (const TimedLog& entry : log) {
    const LogRecord& r = entry.record;
    if (r.entry == HostEntryId::log_info) {
      std::printf("  [%s] level %d: %s\n", seconds_text(entry.time).c_str(), r.level,
                  r.message.c_str());
    } else {
      std::printf("  [%s] %s:%d %s() level %d: %s\n", seconds_text(entry.time).c_str(),
                  r.file.c_str(), r.line, r.function.c_str(), r.level, r.message.c_str());
    }
  }
}

void print_variables(Session& session) {
  std::printf("\nVariables:\n");
  for (const auto& [name, v] : session.variables().all()) {
    if (v->type_code == 0) {
      std::printf("  %-12s = %d\n", name.c_str(), v->integer);
    } else {
      std::printf("  %-12s = \"%s\"\n", name.c_str(), v->text.c_str());
    }
  }
}

}  // namespace host_simulator::tool
