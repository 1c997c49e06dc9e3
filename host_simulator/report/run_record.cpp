/*
 * Keeps a bounded picture of a run for the page. Each Series holds at most kBuckets time buckets
 * with the lowest, highest and last sample of each. Frames are kept as the first and last
 * kEndFrames plus windows around the first kFailuresWithFrames failed steps. Variable changes are
 * kept as the first half and the newest half of kKeptChanges. on_frame decodes signals through the
 * optional database, and on_step marks failures that decide which frames stay. describe rebuilds
 * the plug-in abilities and problems just before the page is written.
 */
#include "host_simulator/report/run_record.h"

#include <algorithm>

#include "host_simulator/protocol/session.h"

namespace host_simulator::report {

// The bucket index is time divided by the current width. Strict comparisons mean a tie keeps the
// earlier sample as low or high.
void Series::add(BusTime time, double value) {
  const Sample sample{time, value, samples_++};
  const std::int64_t index = time / width_;
  if (!buckets_.empty() && buckets_.back().index == index) {
    Bucket& b = buckets_.back();
    b.low = value < b.low.value ? sample : b.low;
    b.high = value > b.high.value ? sample : b.high;
    b.last = sample;
    return;
  }
  // Halving each index pairs neighbours: indices 6 and 7 both become 3 and merge, keeping the
  // extreme samples and the later last. --samples_ cancels the count already taken, because the
  // recursive call counts again. If the halved indices are still all distinct, the recursion
  // doubles the width again until the new sample fits.
  if (buckets_.size() == kBuckets) {  // twice as wide: neighbours merge
    width_ *= 2;
    std::vector<Bucket> merged;
    merged.reserve(kBuckets);
    for (Bucket b : buckets_) {
      b.index /= 2;
      if (merged.empty() || merged.back().index != b.index) {
        merged.push_back(b);
        continue;
      }
      Bucket& m = merged.back();
      m.low = b.low.value < m.low.value ? b.low : m.low;
      m.high = b.high.value > m.high.value ? b.high : m.high;
      m.last = b.last;
    }
    buckets_ = std::move(merged);
    --samples_;
    add(time, value);
    return;
  }
  buckets_.push_back({index, sample, sample, sample, sample});
}

std::vector<std::pair<BusTime, double>> Series::points() const {
  std::vector<std::pair<BusTime, double>> points;
  for_each_point([&points](BusTime time, double value) { points.emplace_back(time, value); });
  return points;
}

// The first kEndFrames frames go only to head_. Later frames feed tail_, the rolling window
// recent_ copied at a failure, and around_ while keep_after_ counts down after a failure.
void RunRecord::keep(const RecordedFrame& frame) {
  if (head_.size() < kEndFrames) {
    head_.push_back(frame);
    return;
  }
  tail_.push_back(frame);
  if (tail_.size() > kEndFrames) {
    tail_.pop_front();
  }
  recent_.push_back(frame);
  if (recent_.size() > kAroundFailure) {
    recent_.pop_front();
  }
  if (keep_after_ > 0) {
    --keep_after_;
    around_.push_back(frame);
  }
}

void RunRecord::on_frame(const TracedFrame& traced, bool replayed) {
  // Frames are numbered from 0 across all frames, including dropped ones, so the page can count
  // the frames left out between kept numbers.
  keep({frame_count_++, traced, replayed});
  if (database_ == nullptr) {
    return;
  }
  const MessageDefinition* message = database_->find(traced.frame);
  if (message == nullptr) {
    return;
  }
  // Each signal's series found once: a long replay decodes millions of frames.
  const auto m = static_cast<std::size_t>(message - database_->messages().data());
  if (signal_series_.size() <= m) {
    signal_series_.resize(database_->messages().size());
  }
  std::vector<Series*>& series = signal_series_[m];
  series.resize(message->signals.size(), nullptr);
  for (std::size_t k = 0; k < message->signals.size(); ++k) {
    const auto value = MessageDatabase::decode(*message, k, traced.frame);
    // A signal that does not decode from this frame adds no sample.
    if (!value) {
      continue;
    }
    if (series[k] == nullptr) {
      const std::string name = message->name + "." + message->signals[k].name;
      series[k] = &series_[name];
      units_[name] = message->signals[k].unit;
    }
    series[k]->add(traced.time, *value);
  }
}

void RunRecord::on_variable(BusTime time, const Variable& variable, std::uint64_t frames_before,
                            std::uint64_t mark) {
  VariableChange change{time,
                        variable.name,
                        variable.type_code == 0,
                        variable.integer,
                        variable.type_code == 0 ? std::string() : variable.text,
                        frames_before,
                        mark};
  // Changes up to half of kKeptChanges stay for good. After that, newest_changes_ holds the latest
  // half and each change pushed out is counted in changes_left_out_.
  if (first_changes_.size() < kKeptChanges / 2) {
    first_changes_.push_back(std::move(change));
  } else {
    newest_changes_.push_back(std::move(change));
    if (newest_changes_.size() > kKeptChanges / 2) {
      newest_changes_.pop_front();
      ++changes_left_out_;
    }
  }
  if (variable.type_code == 0) {
    series_[variable.name].add(time, variable.integer);
  }
}

// Records the starting value as a first plot sample without counting it as a change.
void RunRecord::start_variable(BusTime time, const Variable& variable) {
  if (variable.type_code == 0) {
    series_[variable.name].add(time, variable.integer);
  }
}

void RunRecord::on_step(const RecordedStep& step) {
  steps_.push_back(step);
  // frames_before is overwritten with the number of frames seen so far, whatever the caller set.
  steps_.back().frames_before = frame_count_;
  if (step.failed && failures_with_frames_ < kFailuresWithFrames) {
    ++failures_with_frames_;
    // Kept in order and each once: the frames before this failure may follow the last's.
    for (const RecordedFrame& f : recent_) {
      if (around_.empty() || f.number > around_.back().number) {
        around_.push_back(f);
      }
    }
    // The next kAroundFailure frames after the failure also go to around_. A later failure within
    // that window restarts the count.
    keep_after_ = kAroundFailure;
  }
}

std::vector<VariableChange> RunRecord::changes() const {
  // The first changes come before the newest ones; any changes left out fall between the two
  // groups.
  std::vector<VariableChange> kept(first_changes_);
  kept.insert(kept.end(), newest_changes_.begin(), newest_changes_.end());
  return kept;
}

std::vector<RecordedFrame> RunRecord::kept_frames() const {
  std::vector<RecordedFrame> frames;
  for_each_kept_frame([&frames](const RecordedFrame& f) { frames.push_back(f); });
  return frames;
}

bool RunRecord::failed() const {
  // The run fails on a failed step or on a registration or host problem found by describe.
  return problems_fail ||
         std::any_of(steps_.begin(), steps_.end(), [](const RecordedStep& s) { return s.failed; });
}

void RunRecord::describe(const std::vector<Session*>& sessions) {
  describe_plugins(sessions);
  if (sessions.empty()) {
    return;
  }
  // Host problems are read only from the first session's tables, and their failing state can make
  // the run fail.
  Session& first = *sessions.front();  // its tables are every plug-in's
  problems_fail = problems_fail || first.tables().record().failing();
  for (const std::string& p : first.tables().problems()) {
    problems.push_back("host problem: " + p);
  }
}

void RunRecord::describe_plugins(const std::vector<Session*>& sessions) {
  // Clearing first lets watch and write both call this without duplicating lines.
  abilities.clear();
  problems.clear();
  problems_fail = false;
  for (const Session* session : sessions) {
    describe_abilities(*session);
  }
  for (const Session* session : sessions) {
    for (const std::string& p : session->registration_problems()) {
      problems.push_back("registration problem: " + p);
      problems_fail = true;
    }
  }
}

void RunRecord::describe_abilities(const Session& session) {
  const PluginDescription& d = session.description();
  // "crc: custom function ..." in a host of several plug-ins.
  const std::string by = session.label().empty() ? "" : session.label() + ": ";
  for (const VariableAbility& v : d.variables) {
    abilities.push_back(by + (v.type_code == 0 ? "integer variable " : "text variable ") + v.name);
  }
  // Sixteen bytes hold "0x", up to eight hex digits and the terminator.
  char id[16];
  for (const FrameCallback& c : d.can_rx) {
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(c.can_id));
    abilities.push_back(by + "receive callback " + c.name + " (" + id + ")");
  }
  for (const FrameCallback& c : d.can_pretx) {
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(c.can_id));
    abilities.push_back(by + "pre-transmit callback " + c.name + " (" + id + ")");
  }
  for (const VarChangeCallback& c : d.var_change) {
    abilities.push_back(by + "variable change callback " + c.name + " (" + c.variable + ")");
  }
  for (const ShortcutCallback& c : d.shortcuts) {
    abilities.push_back(by + "shortcut callback " + c.name + " (" + c.keys + ")");
  }
  for (const CustomFunction& f : d.custom_functions) {
    abilities.push_back(by + "custom function " + f.name + "(" + f.parameter_text + ")");
  }
}

}  // namespace host_simulator::report
