#include "host_simulator/bus/replay.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "host_simulator/bus/asc_reader.h"
#include "host_simulator/bus/candump_reader.h"
#include "host_simulator/bus/mapped_file.h"

namespace host_simulator {
namespace {

constexpr std::size_t kBlockRecords = 8192;
// Said of a first line that is not a candump line: the file may be another format.
const char* const kOtherFormats =
    " (replay reads candump logs, ASC and BLF, recognised by their content; python-can "
    "converts other formats: python3 -m can.logconvert IN OUT.blf)";
// Below this a stretch is not worth a thread of its own.
constexpr std::size_t kStretchBytes = std::size_t{4} << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

class CandumpLines final : public LineParser {
 public:
  TextLine parse(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                 std::string& error) override {
    while (begin < end && is_blank(*begin)) {
      ++begin;
    }
    if (begin == end) {
      return TextLine::other;  // a blank line
    }
    return parse_candump_line(begin, end, time, frame, error) ? TextLine::frame : TextLine::bad;
  }
};

// An ASC stretch read from the number base it assumes at its start.
class AscLines final : public LineParser {
 public:
  explicit AscLines(AscState start) : start_(start), state_(start) {}

  TextLine parse(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                 std::string& error) override {
    switch (parse_asc_line(begin, end, state_, time, frame, error)) {
      case AscLine::frame:
        return TextLine::frame;
      case AscLine::fd_frame:
        ++skipped_.fd;
        return TextLine::other;
      case AscLine::error_frame:
        ++skipped_.error;
        return TextLine::other;
      case AscLine::bad:
        return TextLine::bad;
      case AscLine::other:
        break;
    }
    return TextLine::other;
  }

  [[nodiscard]] const AscState& start() const { return start_; }
  [[nodiscard]] const AscState& state() const { return state_; }
  [[nodiscard]] const SkippedFrames& skipped() const { return skipped_; }

 private:
  AscState start_;
  AscState state_;
  SkippedFrames skipped_;
};

// How the header leaves the log's numbers read: its lines up to the first
// that starts with a time, an event's.
AscState asc_header_state(const char* begin, const char* end) {
  AscState state;
  BusTime time = 0;
  _TCAN frame{};
  std::string error;  // a bad line is the stretch's to name
  for (const char* p = begin; p < end;) {
    const char* next = nullptr;
    const char* stop = line_end(p, end, next);
    const char* first = p;
    while (first < stop && is_blank(*first)) {
      ++first;
    }
    if (first < stop && *first >= '0' && *first <= '9') {
      break;
    }
    parse_asc_line(p, stop, state, time, frame, error);
    p = next;
  }
  return state;
}

// The mapped log cut at line ends into one stretch per core, at most `most`
// (0: up to four), none shorter than `bytes`: the stretches' starts, then the end.
std::vector<const char*> cut_at_lines(const MappedFile& mapped, std::size_t bytes,
                                      std::size_t most) {
  const auto size = static_cast<std::size_t>(mapped.end() - mapped.begin());
  const std::size_t cores =
      most != 0 ? most : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  const std::size_t count = std::clamp<std::size_t>(size / bytes, 1, cores);
  std::vector<const char*> cuts{mapped.begin()};
  for (std::size_t k = 1; k < count; ++k) {
    const char* from = std::max(cuts.back(), mapped.begin() + size * k / count);
    const auto* newline = static_cast<const char*>(
        std::memchr(from, '\n', static_cast<std::size_t>(mapped.end() - from)));
    cuts.push_back(newline != nullptr ? newline + 1 : mapped.end());
  }
  cuts.push_back(mapped.end());
  return cuts;
}

// Each stretch parsed by its own parser and spilled at the same time; in the log's order.
std::vector<SpilledFrames> spill_stretches(const std::vector<const char*>& cuts,
                                           const MappedFile& mapped,
                                           const std::vector<LineParser*>& parsers) {
  const std::size_t count = cuts.size() - 1;
  std::vector<SpilledFrames> stretches(count);
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < count; ++k) {
    auto spill = [&stretches, &cuts, &mapped, &parsers, k] {
      try {
        stretches[k] = spill_text(cuts[k], cuts[k + 1], mapped, *parsers[k]);
      } catch (...) {
        stretches[k].written = false;  // read the ordinary way instead
      }
    };
    try {
      threads.emplace_back(spill);
    } catch (const std::system_error&) {
      spill();
    }
  }
  stretches[0] = spill_text(cuts[0], cuts[1], mapped, *parsers[0]);
  for (std::thread& thread : threads) {
    thread.join();
  }
  return stretches;
}

}  // namespace

Replay::~Replay() = default;

bool Replay::open(const std::string& path, std::string& error, bool refuse_skipped) {
  path_ = path;
  if (!recognise_recording_file(path, format_, error)) {
    return false;
  }
  reader_ = make_recording_reader(format_);
  if (!(format_ == RecordingFormat::blf ? read_through(error) : open_text(error))) {
    return false;
  }
  if (refuse_skipped && skipped_.any()) {
    error = "replay " + path + " (" + format_name(format_) + "): " + skipped_.text() +
            ", which the simulated classic CAN bus cannot carry; a strict run refuses them";
    parts_.clear();
    reader_->close();
    return false;
  }
  return true;
}

void Replay::cut_in_stretches(std::size_t bytes, std::size_t most) {
  stretch_bytes_ = bytes;
  most_stretches_ = most;
}

// A candump or ASC log mapped and parsed in stretches at once. An ASC stretch
// assumes the number base the header sets; one after a "base" line that says
// otherwise is read again from the base it really starts with.
bool Replay::open_text(std::string& error) {
  MappedFile mapped;
  if (!mapped.open(path_)) {
    return read_through(error);
  }
  const std::vector<const char*> cuts =
      cut_at_lines(mapped, stretch_bytes_ != 0 ? stretch_bytes_ : kStretchBytes, most_stretches_);
  const std::size_t count = cuts.size() - 1;
  const bool asc = format_ == RecordingFormat::asc;
  CandumpLines candump;  // holds nothing: one for every stretch
  std::vector<std::unique_ptr<AscLines>> asc_stretches;
  std::vector<LineParser*> parsers;
  const AscState assumed = asc ? asc_header_state(cuts[0], cuts[1]) : AscState{};
  for (std::size_t k = 0; k < count; ++k) {
    if (asc) {
      asc_stretches.push_back(std::make_unique<AscLines>(k == 0 ? AscState{} : assumed));
      parsers.push_back(asc_stretches.back().get());
    } else {
      parsers.push_back(&candump);
    }
  }
  parts_ = spill_stretches(cuts, mapped, parsers);
  AscState state;  // where the stretches before leave the base
  SkippedFrames skipped;
  long lines_before = 0;
  for (std::size_t k = 0; k < count; ++k) {
    SpilledFrames& part = parts_[k];
    if (asc && asc_stretches[k]->start() != state) {
      asc_stretches[k] = std::make_unique<AscLines>(state);
      part = spill_text(cuts[k], cuts[k + 1], mapped, *asc_stretches[k]);
    }
    if (!part.written) {  // a disk that refuses: the log is read the ordinary way
      parts_.clear();
      frames_ = 0;
      return read_through(error);
    }
    if (part.bad_line != 0) {
      error = "replay " + path_ + (asc ? " (ASC)" : "") + ", line " +
              std::to_string(lines_before + part.bad_line) + ": " + part.error +
              (!asc && frames_ + part.frames == 0 ? kOtherFormats : "");
      parts_.clear();
      return false;
    }
    lines_before += part.lines;
    if (asc) {
      state = asc_stretches[k]->state();
      skipped.fd += asc_stretches[k]->skipped().fd;
      skipped.error += asc_stretches[k]->skipped().error;
    }
    if (part.frames != 0) {
      first_ = frames_ == 0 ? part.first : std::min(first_, part.first);
      last_ = frames_ == 0 ? part.last : std::max(last_, part.last);
      frames_ += part.frames;
    }
  }
  skipped_ = skipped;
  block_.reserve(kBlockRecords);
  return true;
}

// Checks and spills the log through the reader; plays it from the file again
// where the disk refuses the spill.
bool Replay::read_through(std::string& error) {
  if (!reader_->open(path_, error)) {
    if (format_ == RecordingFormat::blf) {
      error = "replay " + path_ + " (BLF), " + error;
    }
    return false;
  }
  SpilledFrames spilled;
  std::vector<_TCAN> block;
  block.reserve(kBlockRecords);
  BusTime time = 0;
  _TCAN frame{};
  RecordingReader::Result result = RecordingReader::Result::frame;
  while ((result = reader_->next(time, frame, error)) == RecordingReader::Result::frame) {
    spilled.add(time, frame, block);
  }
  if (result == RecordingReader::Result::bad) {
    error = "replay " + path_ +
            (format_ == RecordingFormat::candump ? std::string()
                                                 : std::string(" (") + format_name(format_) + ")") +
            ", " + error +
            (format_ == RecordingFormat::candump && spilled.frames == 0 ? kOtherFormats : "");
    return false;
  }
  skipped_ = reader_->skipped();
  spilled.finish(block);
  frames_ = spilled.frames;
  first_ = spilled.first;
  last_ = spilled.last;
  if (spilled.written) {
    parts_.push_back(std::move(spilled));
    block_.reserve(kBlockRecords);
    reader_->close();
  } else {
    reader_->rewind();
  }
  return true;
}

bool Replay::next_spilled(BusTime& time, _TCAN& frame) {
  while (block_next_ == block_.size()) {
    if (part_ == parts_.size()) {
      return false;
    }
    SpilledFrames& part = parts_[part_];
    block_.resize(kBlockRecords);
    block_.resize(part.file != nullptr
                      ? std::fread(block_.data(), sizeof(_TCAN), kBlockRecords, part.file)
                      : 0);
    block_next_ = 0;
    if (block_.empty()) {
      part.close();
      ++part_;
    }
  }
  frame = block_[block_next_++];
  time = static_cast<BusTime>(frame.host_value);
  frame.host_value = 0;
  return true;
}

void Replay::start_at(BusTime start) {
  start_ = start;
  started_ = true;
  read_next();
}

void Replay::read_next() {
  BusTime time = 0;
  std::string error;  // every line was checked in open
  has_next_ = !parts_.empty() ? next_spilled(time, next_)
                              : reader_ != nullptr && reader_->next(time, next_, error) ==
                                                          RecordingReader::Result::frame;
  next_at_ = start_ + (time - first_);
  if (!has_next_) {  // a session may start many replays; a finished one holds nothing
    if (reader_ != nullptr) {
      reader_->close();
    }
    std::vector<SpilledFrames>().swap(parts_);
    std::vector<_TCAN>().swap(block_);
  }
}

bool Replay::next_time(BusTime& at) const {
  at = next_at_;
  return started_ && has_next_;
}

void Replay::emit(CanBus& bus) {
  const _TCAN frame = next_;
  read_next();  // first: delivery may re-enter the bus
  ++sent_;
  bus.send_now(frame, this);
}

}  // namespace host_simulator
