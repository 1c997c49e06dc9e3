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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/kept_log.h"
#include "host_simulator/report/message_database.h"

namespace host_simulator {
class Replay;
class Session;
struct Variable;
}  // namespace host_simulator

namespace host_simulator::report {

// A value over time, decimated as it comes: past kBuckets buckets of time the
// buckets merge pairwise (each twice as wide), each keeping its first, lowest,
// highest and last sample, so a plot of millions of samples shows every peak and
// passes through the values in the order they came, ending at the last one.
class Series {
 public:
  static constexpr std::size_t kBuckets = 2000;

  void add(BusTime time, double value);
  [[nodiscard]] std::size_t samples() const { return samples_; }
  // (time, value) points in the order they came: every sample, or up to four per bucket.
  template <class Visit>
  void for_each_point(Visit&& visit) const {
    for (const Bucket& b : buckets_) {
      const Sample* kept[4] = {&b.first, &b.low, &b.high, &b.last};
      if (b.high.order < b.low.order) {
        std::swap(kept[1], kept[2]);
      }
      std::uint64_t done = 0;
      bool any = false;
      for (const Sample* s : kept) {
        if (!any || s->order > done) {
          visit(s->time, s->value);
          done = s->order;
          any = true;
        }
      }
    }
  }
  [[nodiscard]] std::vector<std::pair<BusTime, double>> points() const;

 private:
  struct Sample {
    BusTime time = 0;
    double value = 0;
    std::uint64_t order = 0;  // its place among the series' samples
  };
  struct Bucket {
    std::int64_t index = 0;
    Sample first, low, high, last;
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
  bool custom_call = false;  // a call of a custom function: its result shows on the timeline
  std::string message;
  BusTime started = 0;
  BusTime ended = 0;
  std::uint64_t frames_before = 0;  // the run's frames when it ended, to place it among them
  std::uint64_t mark = 0;           // its place among the logs and changes between two frames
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
  std::uint64_t mark = 0;           // its place among the logs and changes between two frames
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
  void on_variable(BusTime time, const Variable& variable, std::uint64_t frames_before,
                   std::uint64_t mark);
  // A variable's value before any change: its plot starts there.
  void start_variable(BusTime time, const Variable& variable);
  void on_step(const RecordedStep& step);

  // What the page shows at the top and at the end.
  std::string plugin;
  std::vector<std::string> abilities;
  std::vector<std::string> problems;   // registration and host problems
  bool problems_fail = false;          // some are more than warnings (see HostProblem)
  std::vector<std::string> databases;  // the files the frames were decoded with, as given
  std::string title = "host-simulator run";

  // The abilities of each plug-in (by plug-in, in load order, when there are
  // several), their registration problems and the host's.
  void describe(const std::vector<Session*>& sessions);
  // The abilities and the registration problems alone, known once the plug-ins are loaded.
  void describe_plugins(const std::vector<Session*>& sessions);
  void describe_abilities(const Session& session);

  [[nodiscard]] const std::vector<RecordedStep>& steps() const { return steps_; }
  [[nodiscard]] std::vector<RecordedFrame> kept_frames() const;
  // The kept frames in order, each once, without a copy (the last words write them).
  template <class Visit>
  std::size_t for_each_kept_frame(Visit&& visit) const {
    std::size_t h = 0, a = 0, t = 0, visited = 0;
    std::uint64_t next = 0;  // the lowest number not yet visited
    for (;;) {
      const RecordedFrame* lowest = nullptr;
      for (const RecordedFrame* f :
           {h < head_.size() ? &head_[h] : nullptr, a < around_.size() ? &around_[a] : nullptr,
            t < tail_.size() ? &tail_[t] : nullptr}) {
        if (f != nullptr && (lowest == nullptr || f->number < lowest->number)) {
          lowest = f;
        }
      }
      if (lowest == nullptr) {
        return visited;
      }
      if (lowest->number >= next) {
        visit(*lowest);
        ++visited;
        next = lowest->number + 1;
      }
      if (h < head_.size() && &head_[h] == lowest) {
        ++h;
      } else if (a < around_.size() && &around_[a] == lowest) {
        ++a;
      } else {
        ++t;
      }
    }
  }
  template <class Visit>
  void for_each_change(Visit&& visit) const {
    for (const VariableChange& c : first_changes_) {
      visit(c);
    }
    for (const VariableChange& c : newest_changes_) {
      visit(c);
    }
  }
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
  std::uint64_t frames_base = 0;  // the bus's frames before the record's first one
};

// How a run ended that did not end by itself (a crash, a time-out, an exit).
struct RunEnd {
  const char* kind = "";     // "crashed", "timed out", "exited", "interrupted"
  const char* ability = "";  // the ability that was running, or empty
  const char* what = "";     // the line the run ended with
  int step_line = 0;         // the step it was in (0: none, or after the last)
  const std::string* step_text = nullptr;
  BusTime step_started = 0;
};

// The run's state at its end, beside its record.
struct PageState {
  LogsForPage logs;
  Session* session = nullptr;  // its variables as they stand
  const std::vector<std::shared_ptr<Replay>>* replays = nullptr;
  int terminate_requests = 0;
  BusTime end_time = 0;                    // the virtual time the run reached
  const RecordedFrame* pending = nullptr;  // the newest frame, not yet in the record
  const RunEnd* end = nullptr;
};

class PageOut;
// The page's data (a JSON object), written without allocating: the last words write it.
void write_page_data(PageOut& out, const RunRecord& record, const PageState& state);
std::string html_page(const RunRecord& record, const PageState& state);
bool write_html_page(const std::string& path, const RunRecord& record, const PageState& state,
                     std::string& error);

}  // namespace host_simulator::report
