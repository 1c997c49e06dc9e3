// What `run` prints after a scenario: step outcomes, the trace, the logs and
// the variables.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"

namespace host_simulator::running {

// What `run` prints of the trace: the first and the last kEnds frames, and how
// many went between (a long run's trace would fill the memory and the screen;
// the --trace file has them all).
class TraceExcerpt : public TraceListener {
 public:
  static constexpr std::size_t kEnds = 1000;

  void on_traced(const TracedFrame& traced) override;

  [[nodiscard]] const std::vector<TracedFrame>& head() const { return head_; }
  // The last frames, oldest first.
  [[nodiscard]] std::vector<TracedFrame> tail() const;
  [[nodiscard]] std::size_t left_out() const { return left_out_; }

 private:
  std::vector<TracedFrame> head_;
  std::vector<TracedFrame> tail_;  // a ring once full; next_ is its oldest
  std::size_t next_ = 0;
  std::size_t left_out_ = 0;
};

// One line per step; answers the number of failed steps.
int print_outcomes(const std::vector<StepOutcome>& outcomes);
// The frames in candump log format, in virtual time; replayed frames only as a count.
void print_trace(const TraceExcerpt& trace, const std::vector<std::shared_ptr<Replay>>& replays);
// A run keeps this many lines of each log: past it, the first and the newest halves.
constexpr std::size_t kKeptLogLines = 20000;
void print_log(const char* title, const KeptLog& log);
void print_variables(Session& session);

}  // namespace host_simulator::running
