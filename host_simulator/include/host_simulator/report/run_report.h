// The report page of a run (run --report, or a Simulator that records): fed
// as the run goes, written when it ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/report/run_record.h"

namespace host_simulator::report {

class RunReport : public TraceListener {
 public:
  RunReport(std::string path, std::vector<std::string> databases)
      : path_(std::move(path)), database_paths_(std::move(databases)) {}

  // Reads the databases; false with `error` when one cannot be read.
  bool prepare(const std::string& plugin, std::string& error);
  // Every frame from now on (`previous_sink` still gets them), before the plug-in loads.
  void watch(CanBus& bus);
  // The variable changes, once the plug-in is attached to the host.
  void watch(SimulatedHost& host, Session& session);
  void after_step(const StepOutcome& outcome);
  // A call of the library's, as a step of its own.
  void after_call(const RecordedStep& call);
  // The page; false with `error` when it cannot be written. The logs are the
  // host's unless given (a host that keeps none).
  bool write(SimulatedHost& host, Session& session, std::string& error,
             const LogsForPage* logs = nullptr);

  void on_traced(const TracedFrame& traced) override;
  void set_path(std::string path) { path_ = std::move(path); }

 private:
  void flush(bool replayed);

  std::string path_;
  std::vector<std::string> database_paths_;
  MessageDatabase database_;
  std::unique_ptr<RunRecord> record_;
  // The sink sees a frame first; the listeners then see it unless it was replayed.
  std::optional<TracedFrame> pending_;
};

}  // namespace host_simulator::report
