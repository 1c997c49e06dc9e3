/*
 * Simulates a CAN bus on a clock in BusTime: frames go out at once through send_now, or wait in
 * pending_, each stamped with a running order number, while registered frame sources offer their
 * own next times. advance_until repeatedly takes whichever is earliest and moves now_ forward,
 * until it reaches the target time or the caller's test says stop. Each delivered frame is traced
 * (sink, stored trace, listeners) and then handed to every node except its sender.
 */
#include "host_simulator/bus/can_bus.h"

#include <algorithm>

namespace host_simulator {

void CanBus::send_now(const _TCAN& frame, BusNode* source) {
  // from_host is true only for frames that have no sending node.
  const TracedFrame traced{now_, frame, source == nullptr};
  ++traced_count_;
  if (trace_sink) {
    trace_sink(traced);
  }
  // Frames without a sender are always stored and announced. A node's frames are stored only if
  // that node asks to be kept in the trace, though the trace sink above sees every frame.
  if (source == nullptr || source->kept_in_trace()) {
    if (keep_trace) {
      trace_.push_back(traced);
    }
    for (TraceListener* listener : listeners_) {
      listener->on_traced(traced);
    }
  }
  // A copy per receiver: a node may send (and so grow the trace) while it handles this one.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i] != source) {
      nodes_[i]->on_frame(frame, *this);
    }
  }
  // Only node-sent frames reach the plug-in receiver.
  if (source != nullptr && plugin_receiver) {
    plugin_receiver(frame);
  }
}

void CanBus::remove_listener(const TraceListener& listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

void CanBus::schedule(const _TCAN& frame, BusTime at, BusNode* source) {
  // A time in the past is raised to now, so the clock never runs backward.
  pending_.push({std::max(at, now_), next_order_++, frame, source});
}

FrameSource* CanBus::earliest_source(BusTime target, BusTime& at) const {
  FrameSource* earliest = nullptr;
  for (FrameSource* source : sources_) {
    BusTime t = 0;
    // Only a strictly earlier time replaces the current pick, so ties keep the source listed first
    // in sources_.
    if (source->next_time(t) && t <= target && (earliest == nullptr || t < at)) {
      earliest = source;
      at = t;
    }
  }
  return earliest;
}

void CanBus::advance(BusTime duration) { advance_until(duration, nullptr); }

bool CanBus::advance_until(BusTime duration, const std::function<bool()>& done) {
  const BusTime target = now_ + std::max<BusTime>(duration, 0);
  bool stopped = false;
  while (!stopped) {
    BusTime source_time = 0;
    FrameSource* source = earliest_source(target, source_time);
    const bool pending_due = !pending_.empty() && pending_.top().time <= target;
    // At equal times, the pending frame goes before a source's frame.
    if (pending_due && (source == nullptr || pending_.top().time <= source_time)) {
      const Pending next = pending_.top();
      pending_.pop();
      now_ = std::max(now_, next.time);
      send_now(next.frame, next.source);
    } else if (source != nullptr) {
      now_ = std::max(now_, source_time);
      source->emit(*this);
    } else {
      break;
    }
    stopped = done && done();
  }
  // Only a run that was not stopped jumps to the target. A stopped run leaves now_ at the last
  // frame's time: with now 100, duration 50 and a stop at a frame due at 120, now_ stays 120.
  if (!stopped) {
    now_ = std::max(now_, target);
  }
  return stopped;
}

}  // namespace host_simulator
