#include "host_simulator/bus/replay.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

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

// The mapped log cut at line ends into one stretch per core, each parsed and
// spilled at the same time; in the log's order.
std::vector<SpilledFrames> spill_in_stretches(const MappedFile& mapped) {
  const auto size = static_cast<std::size_t>(mapped.end() - mapped.begin());
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  const std::size_t count = std::clamp<std::size_t>(size / kStretchBytes, 1, cores);
  std::vector<const char*> cuts{mapped.begin()};
  for (std::size_t k = 1; k < count; ++k) {
    const char* from = std::max(cuts.back(), mapped.begin() + size * k / count);
    const auto* newline = static_cast<const char*>(
        std::memchr(from, '\n', static_cast<std::size_t>(mapped.end() - from)));
    cuts.push_back(newline != nullptr ? newline + 1 : mapped.end());
  }
  cuts.push_back(mapped.end());
  std::vector<SpilledFrames> stretches(count);
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < count; ++k) {
    auto spill = [&stretches, &cuts, &mapped, k] {
      try {
        stretches[k] = spill_candump_text(cuts[k], cuts[k + 1], mapped);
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
  stretches[0] = spill_candump_text(cuts[0], cuts[1], mapped);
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
  if (!(format_ == RecordingFormat::candump ? open_candump(error) : read_through(error))) {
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

bool Replay::open_candump(std::string& error) {
  MappedFile mapped;
  if (!mapped.open(path_)) {
    return read_through(error);
  }
  parts_ = spill_in_stretches(mapped);
  mapped.close();
  long lines_before = 0;
  for (const SpilledFrames& part : parts_) {
    if (!part.written) {  // a disk that refuses: the log is read the ordinary way
      parts_.clear();
      return read_through(error);
    }
    if (part.bad_line != 0) {
      error = "replay " + path_ + ", line " + std::to_string(lines_before + part.bad_line) + ": " +
              part.error + (frames_ + part.frames == 0 ? kOtherFormats : "");
      parts_.clear();
      return false;
    }
    lines_before += part.lines;
    if (part.frames != 0) {
      first_ = frames_ == 0 ? part.first : std::min(first_, part.first);
      last_ = frames_ == 0 ? part.last : std::max(last_, part.last);
      frames_ += part.frames;
    }
  }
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
