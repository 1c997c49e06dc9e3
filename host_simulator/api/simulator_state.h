// What a Simulator holds, shared by the files that implement it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/session.h"
#include "host_simulator/report/run_record.h"
#include "host_simulator/report/run_report.h"
#include "mp64/simulator.h"

namespace mp64 {
namespace hs = host_simulator;
namespace detail {

// "123#0102" or "123#R", as candump writes a frame, and " on channel N" (frame.cpp).
std::string frame_text(const Frame& frame);

inline Frame from_record(const _TCAN& record) {
  Frame frame;
  frame.id = static_cast<std::uint32_t>(record.id);
  frame.extended = hs::is_extended(record);
  frame.data.assign(record.data, record.data + std::min<int>(record.dlc, 8));
  frame.remote = !record.get_is_data();
  frame.dlc = record.dlc > 8 ? record.dlc : -1;
  frame.channel = record.channel;
  return frame;
}

inline BusFrame bus_frame(const hs::TracedFrame& traced) {
  return {traced.time, traced.from_host, from_record(traced.frame)};
}

inline LogLine line_of(hs::BusTime time, const hs::LogRecord& r) {
  return {time, r.file, r.function, r.line, r.level, r.message};
}

inline std::vector<LogLine> lines_of(const hs::KeptLog& log) {
  std::vector<LogLine> lines;
  lines.reserve(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    lines.push_back(line_of(log[i].time, log[i].record));
  }
  return lines;
}

// The simulated host with a test's listeners, keeping no history when told so.
class ListenedHost : public hs::SimulatedHost {
 public:
  explicit ListenedHost(const Simulator::Options& options) : options_(options) {
    bus().keep_trace = options_.keep_history;
    if (options_.on_frame) {
      bus().trace_sink = [this](const hs::TracedFrame& traced) {
        options_.on_frame(bus_frame(traced));
      };
    }
  }

  using SimulatedHost::application_log;
  using SimulatedHost::test_log;

  void application_log(const hs::LogRecord& record) override {
    if (options_.keep_history) {
      SimulatedHost::application_log(record);
    }
    if (recorded_application != nullptr) {
      recorded_application->add({bus().now(), record, bus().traced_count(), bus().next_mark()});
    }
    if (options_.on_application_log) {
      options_.on_application_log(line_of(bus().now(), record));
    }
  }
  void test_log(const hs::LogRecord& record) override {
    if (options_.keep_history) {
      SimulatedHost::test_log(record);
    }
    if (recorded_test != nullptr) {
      recorded_test->add({bus().now(), record, bus().traced_count(), bus().next_mark()});
    }
    if (options_.on_test_log) {
      options_.on_test_log(line_of(bus().now(), record));
    }
  }
  void wait(std::int32_t time, const std::string& text) override {
    if (options_.keep_history) {
      SimulatedHost::wait(time, text);
    } else {
      bus().advance(static_cast<hs::BusTime>(time) * kWaitUnit);
    }
  }

  // The logs of a recording, when one runs.
  hs::KeptLog* recorded_application = nullptr;
  hs::KeptLog* recorded_test = nullptr;

 private:
  const Simulator::Options& options_;
};

}  // namespace detail

struct Simulator::State {
  explicit State(Options given) : options(std::move(given)), host(options) {}
  ~State() {
    while (!sessions.empty()) {  // the last loaded unloads first
      sessions.pop_back();
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Options options;
  // Before the host, which may still send and log while it unloads.
  std::unique_ptr<hs::report::RunReport> recording;
  hs::KeptLog recorded_application;
  hs::KeptLog recorded_test;
  detail::ListenedHost host;
  hs::HostServices bare_host;                          // what a bare session runs against
  std::vector<std::unique_ptr<hs::Session>> sessions;  // in load order
  std::vector<hs::Session*> loaded;                    // the same, for the report
  std::size_t taken = 0;                               // frames handed out by take_frames
  // For write_report: the plug-ins' files, the calls made and the variables' changes.
  std::string plugin;
  std::vector<hs::report::RecordedStep> calls;
  struct Change {
    hs::BusTime time;
    std::size_t frames_before;
    hs::Variable variable;
  };
  std::vector<Change> changes;

  hs::report::RecordedStep call;  // the latest, kept until the next one or the page
  bool call_open = false;
  int calls_made = 0;

  void note(std::string text) {
    close_call();
    call = {};
    call.line = ++calls_made;
    call.text = std::move(text);
    call.started = host.bus().now();
    call_open = true;
  }
  // The call just noted is over (it returned or threw).
  void noted_done() {
    call.ended = host.bus().now();
    close_call();
  }
  // A host without history keeps a call only for a recording.
  void close_call() {
    if (!call_open) {
      return;
    }
    call_open = false;
    call.ended = std::max(call.ended, call.started);
    if (recording) {
      recording->after_call(call);
    }
    if (options.keep_history) {
      calls.push_back(call);
    }
  }

  // The first plug-in: the tables and variables are every plug-in's.
  [[nodiscard]] hs::Session& session() const { return *sessions.front(); }

  hs::Variable& variable(const std::string& name) const {
    hs::Variable* v = session().variables().find(name);
    if (v == nullptr) {
      throw Error("no variable " + name + " is registered");
    }
    return *v;
  }
};

}  // namespace mp64
