/*
 * Checks a scenario's frame expectations against the bus trace. Watches for steps that read from
 * the start are built at construction, fed the trace so far, and left listening until judge takes
 * them. judge then lets the bus run for the step's window if needed, and words a failure message
 * that is empty on success. ScopedWatch ties a watch's listening to a block, so the watch is
 * removed however that block is left.
 */
#include "host_simulator/bus/frame_expectations.h"

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/bus/scenario.h"

namespace host_simulator {
namespace {

// A watch on the bus for as long as it lives, also when a plug-in's fault cuts a step short.
class ScopedWatch {
 public:
  ScopedWatch(CanBus& bus, FrameWatch& watch) : bus_(bus), watch_(watch) {
    bus_.add_listener(watch_);
  }
  ~ScopedWatch() { bus_.remove_listener(watch_); }
  ScopedWatch(const ScopedWatch&) = delete;
  ScopedWatch& operator=(const ScopedWatch&) = delete;

 private:
  CanBus& bus_;
  FrameWatch& watch_;
};

// Read from the start; "expect no frame ... within MS" watches only its own time.
bool watched_from_start(const ScenarioStep& step) {
  return step.kind == StepKind::expect_frame || step.kind == StepKind::expect_frames ||
         (step.kind == StepKind::expect_no_frame && step.within_ms < 0);
}

}  // namespace

FrameExpectations::FrameExpectations(CanBus& bus, const std::vector<ScenarioStep>& steps)
    : bus_(bus) {
  for (const ScenarioStep& step : steps) {
    if (watched_from_start(step)) {
      auto watch = std::make_unique<FrameWatch>(step.expected);
      // Frames traced before construction are replayed first, so the watch counts them too, as far
      // as bus.trace() holds them.
      for (const TracedFrame& traced : bus.trace()) {
        watch->on_traced(traced);
      }
      bus_.add_listener(*watch);
      // Watches are keyed by the step's address, so the steps must stay at the same place in
      // memory until they are judged.
      watches_[&step] = std::move(watch);
    }
  }
}

FrameExpectations::~FrameExpectations() {
  for (const auto& entry : watches_) {
    bus_.remove_listener(*entry.second);
  }
}

std::unique_ptr<FrameWatch> FrameExpectations::take(const ScenarioStep& step) {
  auto found = watches_.find(&step);
  if (found == watches_.end()) {  // "expect no frame ... within MS": it reads from now
    return std::make_unique<FrameWatch>(step.expected);
  }
  std::unique_ptr<FrameWatch> watch = std::move(found->second);
  watches_.erase(found);
  // A taken watch no longer listens; judge registers it again only while it waits out a window.
  bus_.remove_listener(*watch);
  return watch;
}

std::string FrameExpectations::judge(const ScenarioStep& step) {
  const FramePattern& expected = step.expected;
  const std::string window =
      step.within_ms >= 0 ? " within " + std::to_string(step.within_ms) + " ms" : "";
  const std::unique_ptr<FrameWatch> watch = take(step);
  if (step.kind == StepKind::expect_frames) {
    // The count must be exact, so more matches fail just as fewer do.
    if (watch->matches() == step.number) {
      return "";
    }
    return std::to_string(watch->matches()) + " frames " +
           identifier_text(expected.id, expected.extended) + " went over the bus, expected " +
           std::to_string(step.number) + "; " + watch->closest();
  }
  // There is no waiting when an expected frame was already seen. Without a window, a step judges
  // only what has already been traced.
  if (step.within_ms >= 0 && !(step.kind == StepKind::expect_frame && watch->first_match())) {
    const ScopedWatch on_bus(bus_, *watch);
    if (step.kind == StepKind::expect_frame) {
      // The run stops at the first match, leaving the clock at that frame's time instead of the
      // window's end.
      bus_.advance_until(step.within_ms * kMillisecond,
                         [&] { return watch->first_match().has_value(); });
    } else {
      // An expected absence must watch the whole window.
      bus_.advance(step.within_ms * kMillisecond);
    }
  }
  const std::optional<TracedFrame>& found = watch->first_match();
  if (step.kind == StepKind::expect_frame) {
    return found ? ""
                 : "no frame " + expected.text() + " went over the bus" + window + "; " +
                       watch->closest();
  }
  if (!found) {
    return "";
  }
  return "frame " + expected.text() + " went over the bus at " + seconds_text(found->time) + " s" +
         window + ", expected none";
}

}  // namespace host_simulator
