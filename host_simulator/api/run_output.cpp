/*
 * Prints a run's results to the tool's output: step outcomes, an excerpt of the frame trace with
 * its replays, kept logs and the variables. TraceExcerpt keeps the first kEnds frames and a ring
 * of the last kEnds, counting every frame the ring overwrites. print_trace can then show both ends
 * and the size of the gap between them.
 */
#include "run_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::running {
namespace {

void print_frame(const TracedFrame& traced) {
  const std::string line = candump_line(traced);
  // Tx: sent by the plug-in or the user through the host; Rx: sent by a simulated node.
  std::fprintf(tool_output(), "  %s  %s\n", traced.from_host ? "Tx" : "Rx", line.c_str());
}

}  // namespace

// The head fills first, then the tail. After that, each frame overwrites the oldest tail slot at
// next_, advances next_ modulo kEnds and counts one frame left out.
void TraceExcerpt::on_traced(const TracedFrame& traced) {
  if (head_.size() < kEnds) {
    head_.push_back(traced);
  } else if (tail_.size() < kEnds) {
    tail_.push_back(traced);
  } else {
    tail_[next_] = traced;
    next_ = (next_ + 1) % kEnds;
    ++left_out_;
  }
}

// next_ marks the oldest tail frame. Example with kEnds 3: tail [d,e,f]; g overwrites slot 0,
// giving [g,e,f] with next_ 1, and this returns e,f,g.
std::vector<TracedFrame> TraceExcerpt::tail() const {
  std::vector<TracedFrame> ordered(tail_.begin() + static_cast<long>(next_), tail_.end());
  ordered.insert(ordered.end(), tail_.begin(), tail_.begin() + static_cast<long>(next_));
  return ordered;
}

// Returns how many outcomes failed. An outcome with no step is printed as a failure after the last
// step; the count goes by its failed flag.
int print_outcomes(const std::vector<StepOutcome>& outcomes) {
  int failed = 0;
  for (const StepOutcome& o : outcomes) {
    if (o.step == nullptr) {  // after the last step, while a replay went on
      std::fprintf(tool_output(), "  FAILED after the last step: %s\n", o.message.c_str());
    } else {
      std::fprintf(tool_output(), "  %s line %d: %s%s%s\n", o.failed ? "FAILED" : "ok    ",
                   o.step->line, o.step->text.c_str(), o.message.empty() ? "" : "  ->  ",
                   o.message.c_str());
    }
    failed += o.failed ? 1 : 0;
  }
  return failed;
}

// Prints the head, a gap line only when frames were left out, then the tail in order. Replayed
// frames are only summed per replay, with a line for skipped frames when there are any.
void print_trace(const TraceExcerpt& trace, const std::vector<std::shared_ptr<Replay>>& replays) {
  std::fprintf(
      tool_output(),
      "\nTrace (candump log format, virtual time; Tx from the host side, Rx from nodes):\n");
  for (const TracedFrame& traced : trace.head()) {
    print_frame(traced);
  }
  if (trace.left_out() > 0) {
    std::fprintf(tool_output(),
                 "  ... %zu frames left out here (the first and the last %zu are shown; "
                 "--trace FILE writes every frame)\n",
                 trace.left_out(), TraceExcerpt::kEnds);
  }
  for (const TracedFrame& traced : trace.tail()) {
    print_frame(traced);
  }
  for (const auto& replay : replays) {
    std::fprintf(tool_output(),
                 "  Rx  %zu frames replayed from %s (in the trace file, not shown here)\n",
                 replay->sent(), replay->path().c_str());
    if (replay->skipped().any()) {
      std::fprintf(tool_output(),
                   "  --  %s of %s skipped: the simulated classic CAN bus cannot carry them\n",
                   replay->skipped().text().c_str(), replay->path().c_str());
    }
  }
}

// The gap line goes just before the entry at index head_size, and only when lines were left out.
void print_log(const char* title, const KeptLog& log) {
  std::fprintf(tool_output(), "\n%s:%s\n", title, log.empty() ? " (empty)" : "");
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (i == log.head_size() && log.left_out() > 0) {
      std::fprintf(tool_output(),
                   "  ... %zu lines left out here (a run keeps the first and the "
                   "last %zu of a log)\n",
                   log.left_out(), kKeptLogLines / 2);
    }
    const TimedLog& entry = log[i];
    const LogRecord& r = entry.record;
    // Entries come in three layouts: set_can_signal_value entries as host lines, log_info entries
    // with their level, and all others with file, line, function and level.
    if (r.entry == HostEntryId::set_can_signal_value) {  // the host's own line
      std::fprintf(tool_output(), "  [%s] host: %s\n", seconds_text(entry.time).c_str(),
                   r.message.c_str());
    } else if (r.entry == HostEntryId::log_info) {
      std::fprintf(tool_output(), "  [%s] level %d: %s\n", seconds_text(entry.time).c_str(),
                   r.level, r.message.c_str());
    } else {
      std::fprintf(tool_output(), "  [%s] %s:%d %s() level %d: %s\n",
                   seconds_text(entry.time).c_str(), r.file.c_str(), r.line, r.function.c_str(),
                   r.level, r.message.c_str());
    }
  }
}

// Type code 0 prints as an integer; every other type prints as quoted text with no escaping,
// unlike the change log. Variables are printed in the order all() yields them.
void print_variables(Session& session) {
  std::fprintf(tool_output(), "\nVariables:\n");
  for (const auto& [name, v] : session.variables().all()) {
    if (v->type_code == 0) {
      std::fprintf(tool_output(), "  %-12s = %d\n", name.c_str(), v->integer);
    } else {
      std::fprintf(tool_output(), "  %-12s = \"%s\"\n", name.c_str(), v->text.c_str());
    }
  }
}

}  // namespace host_simulator::running
