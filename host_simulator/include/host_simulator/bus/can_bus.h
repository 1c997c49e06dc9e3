// A simulated CAN bus in virtual time. Nodes (simulated control units) see
// every frame but their own; frames that nodes send reach the plug-in side
// through `plugin_receiver`. Time moves only when someone advances it.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "framework/records.h"

namespace host_simulator {

using BusTime = std::int64_t;  // microseconds of virtual time
constexpr BusTime kMillisecond = 1000;

class CanBus;

class BusNode {
 public:
  virtual ~BusNode() = default;
  // A frame that another participant put on the bus.
  virtual void on_frame(const _TCAN& frame, CanBus& bus) = 0;
  // Whether the bus keeps this node's frames in its trace in memory (a long
  // replay would fill it); the trace sink sees every frame either way.
  [[nodiscard]] virtual bool kept_in_trace() const { return true; }
};

// A participant that sends frames on a schedule of its own, one at a time as
// they fall due (a replayed log), and listens to nothing.
class FrameSource : public BusNode {
 public:
  void on_frame(const _TCAN& /*frame*/, CanBus& /*bus*/) override {}
  // The time of its next frame; false when it has none left.
  virtual bool next_time(BusTime& at) const = 0;
  // Puts that frame on the bus (send_now) and moves on to the next.
  virtual void emit(CanBus& bus) = 0;
};

struct TracedFrame {
  BusTime time = 0;
  _TCAN frame{};
  bool from_host = false;  // sent by the plug-in or the user, not by a simulated node
};

// Reads the frames of the trace as they go (an expectation's watch, the excerpt
// `run` prints), so that a long session need not keep the trace itself.
class TraceListener {
 public:
  virtual ~TraceListener() = default;
  virtual void on_traced(const TracedFrame& traced) = 0;
};

class CanBus {
 public:
  [[nodiscard]] BusTime now() const { return now_; }
  void attach(BusNode& node) { nodes_.push_back(&node); }
  // Frames of `source` join the bus in time order with the scheduled ones.
  void add_source(FrameSource& source) { sources_.push_back(&source); }

  // Puts a frame on the bus at the current time. `source` is the sending node,
  // or null for the host side (plug-in or user).
  void send_now(const _TCAN& frame, BusNode* source);
  // A frame that `source` will send at time `at` (not before now).
  void schedule(const _TCAN& frame, BusTime at, BusNode* source);
  // Moves time on by `duration`, sending what falls due meanwhile, in order.
  // May be entered again from a callback that runs during delivery.
  void advance(BusTime duration);
  // The same, but asks `done` after each frame it sends and stops when it
  // answers true; answers whether it did (time then stands at that frame).
  bool advance_until(BusTime duration, const std::function<bool()>& done);

  [[nodiscard]] const std::vector<TracedFrame>& trace() const { return trace_; }
  // Every frame that went over the bus, counted (a report places logs among them).
  [[nodiscard]] std::uint64_t traced_count() const { return traced_count_; }
  // Numbers what happens between frames (a log line, a variable change) in its order.
  std::uint64_t next_mark() { return next_mark_++; }
  // Listeners see every frame the trace would keep, also with keep_trace false;
  // one stays attached until removed and must outlive that.
  void add_listener(TraceListener& listener) { listeners_.push_back(&listener); }
  void remove_listener(const TraceListener& listener);

  // Frames from the simulated nodes, towards the plug-in's receive callbacks.
  std::function<void(const _TCAN&)> plugin_receiver;
  // Every frame as it goes over the bus (a trace file written as the run goes).
  std::function<void(const TracedFrame&)> trace_sink;
  // false: trace() stays empty and only trace_sink sees the frames (a session
  // that may run for ever and reads no expectations).
  bool keep_trace = true;

 private:
  struct Pending {
    BusTime time;
    std::uint64_t order;
    _TCAN frame;
    BusNode* source;
    bool operator>(const Pending& other) const {
      return time != other.time ? time > other.time : order > other.order;
    }
  };

  BusTime now_ = 0;
  std::uint64_t next_order_ = 0;
  std::uint64_t traced_count_ = 0;
  std::uint64_t next_mark_ = 0;
  // The source with the earliest frame due by `target`, or null.
  FrameSource* earliest_source(BusTime target, BusTime& at) const;

  std::vector<BusNode*> nodes_;
  std::vector<FrameSource*> sources_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::vector<TracedFrame> trace_;
  std::vector<TraceListener*> listeners_;
};

}  // namespace host_simulator
