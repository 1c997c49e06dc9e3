// The report page of a run (run --report, or a Simulator that records): fed
// as the run goes, written when it ends. A run whose page is opened at its
// start gets its page also when the plug-in ends it (a crash, a time-out, an
// exit): the page's markup is in the file from the start, and the last words
// write the kept record after it without allocating.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/report/run_record.h"

namespace host_simulator {
struct FatalEnd;
}

namespace host_simulator::report {

class PageOut;

class RunReport : public TraceListener {
 public:
  RunReport(std::string path, std::vector<std::string> databases);
  ~RunReport() override;
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Reads the databases; false with `error` when one cannot be read. `shown`
  // names the plug-in on the page (as the user gave it; its path by default).
  bool prepare(const std::string& plugin, std::string& error, const std::string& shown = "");
  // Creates the page's file now and writes its markup, so that the last words
  // need only add the data; false with `error` when it cannot be created.
  bool open(std::string& error);
  // Every frame from now on (`previous_sink` still gets them), before the plug-in loads.
  void watch(CanBus& bus);
  // The variable changes, once the plug-in is attached to the host.
  void watch(SimulatedHost& host, Session& session);
  // The steps the run goes through: the step a fatal end cut short is named on the page.
  void expect_steps(const std::vector<ScenarioStep>* steps) { steps_ = steps; }
  void after_step(const StepOutcome& outcome);
  // A call of the library's, as a step of its own.
  void after_call(const RecordedStep& call);
  // The page; false with `error` when it cannot be written. The logs are the
  // host's unless given (a host that keeps none).
  bool write(SimulatedHost& host, Session& session, std::string& error,
             const LogsForPage* logs = nullptr);
  // The page of a run the plug-in ended, from the last words: no allocation, no lock.
  void write_at_fatal_end(const FatalEnd& end) noexcept;
  // The page of a run that ended before its steps (a plug-in that did not load).
  void write_ended(RunEnd ended) noexcept;

  void on_traced(const TracedFrame& traced) override;
  void set_path(std::string path) { path_ = std::move(path); }

 private:
  void flush(bool replayed);
  // The record is changed only inside a guard: the last words of a time-out,
  // on another thread, wait for the change in hand and stop the next.
  bool enter() noexcept;
  void leave() noexcept { busy_.fetch_sub(1); }

  std::string path_;
  std::vector<std::string> database_paths_;
  MessageDatabase database_;
  std::unique_ptr<RunRecord> record_;
  // The sink sees a frame first; the listeners then see it unless it was replayed.
  std::optional<TracedFrame> pending_;
  CanBus* bus_ = nullptr;
  std::uint64_t frames_base_ = 0;
  SimulatedHost* host_ = nullptr;
  Session* session_ = nullptr;
  const std::vector<ScenarioStep>* steps_ = nullptr;
  std::size_t steps_done_ = 0;
  BusTime last_step_end_ = 0;
  int fd_ = -1;                   // the page's file, open since open()
  std::unique_ptr<PageOut> out_;  // its buffer, made before it is needed
  std::atomic<int> busy_{0};
  std::atomic<bool> sealed_{false};
};

}  // namespace host_simulator::report
