// What a run did, kept for its report page: the plug-in and its abilities, the
// steps with their outcomes and times, frames, logs, variable changes, and a
// plot series per decoded signal and integer variable. Memory stays bounded on
// a run of any length: the first and the last frames, the frames around each
// failed step, and series decimated to min/max buckets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/kept_log.h"
#include "host_simulator/report/message_database.h"

namespace host_simulator {
class Session;
struct Variable;
}  // namespace host_simulator

namespace host_simulator::report {

// A value over time, decimated as it comes: past kBuckets buckets of time the
// buckets merge pairwise (each twice as wide), each keeping its lowest and its
// highest sample, so a plot of millions of samples shows every peak.
class Series {
 public:
  static constexpr std::size_t kBuckets = 2000;

  void add(BusTime time, double value);
  [[nodiscard]] std::size_t samples() const { return samples_; }
  // (time, value) points in time order: every sample, or two per bucket.
  [[nodiscard]] std::vector<std::pair<BusTime, double>> points() const;

 private:
  struct Bucket {
    std::int64_t index = 0;
    BusTime low_time = 0;
    double low = 0;
    BusTime high_time = 0;
    double high = 0;
  };
  std::vector<Bucket> buckets_;
  BusTime width_ = 1;
  std::size_t samples_ = 0;
};

struct RecordedStep {
  int line = 0;  // 0: after the last step
  std::string text;
  bool failed = false;
  bool plugin_fault = false;
  std::string message;
  BusTime started = 0;
  BusTime ended = 0;
};

struct RecordedFrame {
  std::uint64_t number = 0;  // its place among all frames of the run, from 0
  TracedFrame traced;
  bool replayed = false;
};

struct VariableChange {
  BusTime time = 0;
  std::string name;
  bool integer = true;
  std::int32_t number = 0;
  std::string text;
  std::uint64_t frames_before = 0;  // the frames of the run before it, to place it among them
};

class RunRecord {
 public:
  static constexpr std::size_t kEndFrames = 5000;     // kept from the start and the end
  static constexpr std::size_t kAroundFailure = 100;  // kept before and after a failed step
  static constexpr std::size_t kFailuresWithFrames = 100;
  static constexpr std::size_t kKeptChanges = 20000;  // variable changes, first and newest halves

  explicit RunRecord(const MessageDatabase* database = nullptr) : database_(database) {}

  // Every frame of the run, in order (replayed ones too).
  void on_frame(const TracedFrame& traced, bool replayed);
  void on_variable(BusTime time, const Variable& variable);
  // A variable's value before any change: its plot starts there.
  void start_variable(BusTime time, const Variable& variable);
  void on_step(const RecordedStep& step);

  // What the page shows at the top and at the end.
  std::string plugin;
  std::vector<std::string> abilities;
  std::vector<std::string> problems;  // registration and host problems
  bool problems_fail = false;         // some are more than warnings (see HostProblem)
  std::map<std::string, std::string> final_variables;
  std::vector<std::string> replays;    // "N frames replayed from FILE"
  std::vector<std::string> databases;  // the files the frames were decoded with
  int terminate_requests = 0;
  BusTime end_time = 0;  // the virtual time the run reached
  std::string title = "host-simulator run";

  // The abilities of each plug-in (by plug-in, in load order, when there are
  // several) and the final variables.
  void describe(const std::vector<Session*>& sessions);
  void describe_abilities(Session& session);

  [[nodiscard]] const std::vector<RecordedStep>& steps() const { return steps_; }
  [[nodiscard]] std::vector<RecordedFrame> kept_frames() const;
  [[nodiscard]] std::uint64_t frame_count() const { return frame_count_; }
  // The changes kept, oldest first: the first half of kKeptChanges, then the newest.
  [[nodiscard]] std::vector<VariableChange> changes() const;
  [[nodiscard]] std::size_t changes_left_out() const { return changes_left_out_; }
  [[nodiscard]] const std::map<std::string, Series>& series() const { return series_; }
  [[nodiscard]] const std::map<std::string, std::string>& units() const { return units_; }
  [[nodiscard]] const MessageDatabase* database() const { return database_; }
  [[nodiscard]] bool failed() const;

 private:
  void keep(const RecordedFrame& frame);

  const MessageDatabase* database_;
  std::vector<RecordedStep> steps_;
  std::uint64_t frame_count_ = 0;
  std::vector<RecordedFrame> head_;
  std::deque<RecordedFrame> tail_;     // the newest kEndFrames
  std::deque<RecordedFrame> recent_;   // the newest kAroundFailure, for a failure's past
  std::vector<RecordedFrame> around_;  // frames near failed steps
  std::size_t keep_after_ = 0;         // frames still to keep after a failed step
  std::size_t failures_with_frames_ = 0;
  std::vector<VariableChange> first_changes_;
  std::deque<VariableChange> newest_changes_;
  std::size_t changes_left_out_ = 0;
  std::map<std::string, Series> series_;  // "Message.Signal" or a variable's name
  std::map<std::string, std::string> units_;
  std::vector<std::vector<Series*>> signal_series_;  // by message and signal index
};

// The page: one self-contained HTML file (styles, script and data inline).
struct LogsForPage {
  const KeptLog* application = nullptr;
  const KeptLog* test = nullptr;
};
std::string html_page(const RunRecord& record, const LogsForPage& logs);
bool write_html_page(const std::string& path, const RunRecord& record, const LogsForPage& logs,
                     std::string& error);

}  // namespace host_simulator::report
