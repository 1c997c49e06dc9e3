#include "host_simulator/bus/can_bus.h"

#include <algorithm>

namespace host_simulator {

void CanBus::send_now(const _TCAN& frame, BusNode* source) {
  trace_.push_back({now_, frame, source == nullptr});
  // A copy per receiver: a node may send (and so grow the trace) while it handles this one.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i] != source) {
      nodes_[i]->on_frame(frame, *this);
    }
  }
  if (source != nullptr && plugin_receiver) {
    plugin_receiver(frame);
  }
}

void CanBus::schedule(const _TCAN& frame, BusTime at, BusNode* source) {
  pending_.push({std::max(at, now_), next_order_++, frame, source});
}

void CanBus::advance(BusTime duration) {
  const BusTime target = now_ + std::max<BusTime>(duration, 0);
  while (!pending_.empty() && pending_.top().time <= target) {
    const Pending next = pending_.top();
    pending_.pop();
    now_ = std::max(now_, next.time);
    send_now(next.frame, next.source);
  }
  now_ = std::max(now_, target);
}

}  // namespace host_simulator
