#include "host_simulator/bus/replay.h"

#include <algorithm>

namespace host_simulator {
namespace {

constexpr std::size_t kBlockRecords = 8192;

}  // namespace

Replay::~Replay() {
  if (spill_ != nullptr) {
    std::fclose(spill_);
  }
}

bool Replay::open(const std::string& path, std::string& error) {
  path_ = path;
  if (!reader_.open(path, error)) {
    return false;
  }
  spill_ = std::tmpfile();  // gone by itself when closed
  block_.reserve(kBlockRecords);
  BusTime time = 0;
  _TCAN frame{};
  CandumpReader::Result result = CandumpReader::Result::frame;
  while ((result = reader_.next(time, frame, error)) == CandumpReader::Result::frame) {
    first_ = frames_ == 0 ? time : std::min(first_, time);
    last_ = frames_ == 0 ? time : std::max(last_, time);
    ++frames_;
    spill(time, frame);
  }
  if (result == CandumpReader::Result::bad) {
    error = "replay " + path + ", " + error;
    return false;
  }
  if (spill_ != nullptr && flush_spill()) {
    std::rewind(spill_);
    reader_.close();
  } else {
    reader_.rewind();
  }
  return true;
}

void Replay::spill(BusTime time, const _TCAN& frame) {
  if (spill_ == nullptr) {
    return;
  }
  block_.push_back(frame);
  block_.back().host_value = static_cast<std::uint64_t>(time);
  if (block_.size() == kBlockRecords) {
    flush_spill();
  }
}

// False, with the spill given up, when the disk refuses it: the log plays from its text.
bool Replay::flush_spill() {
  if (spill_ == nullptr) {
    return false;
  }
  const bool written =
      std::fwrite(block_.data(), sizeof(_TCAN), block_.size(), spill_) == block_.size();
  block_.clear();
  if (!written || std::fflush(spill_) != 0) {
    std::fclose(spill_);
    spill_ = nullptr;
  }
  return spill_ != nullptr;
}

bool Replay::next_spilled(BusTime& time, _TCAN& frame) {
  if (block_next_ == block_.size()) {
    block_.resize(kBlockRecords);
    block_.resize(std::fread(block_.data(), sizeof(_TCAN), kBlockRecords, spill_));
    block_next_ = 0;
    if (block_.empty()) {
      return false;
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
  has_next_ = spill_ != nullptr ? next_spilled(time, next_)
                                : reader_.next(time, next_, error) == CandumpReader::Result::frame;
  next_at_ = start_ + (time - first_);
  if (!has_next_) {  // a session may start many replays; a finished one holds nothing
    reader_.close();
    if (spill_ != nullptr) {
      std::fclose(spill_);
      spill_ = nullptr;
    }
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
