#include "host_simulator/bus/replay.h"

#include <algorithm>

namespace host_simulator {

bool Replay::open(const std::string& path, std::string& error) {
  path_ = path;
  if (!reader_.open(path, error)) {
    return false;
  }
  BusTime time = 0;
  _TCAN frame{};
  CandumpReader::Result result = CandumpReader::Result::frame;
  while ((result = reader_.next(time, frame, error)) == CandumpReader::Result::frame) {
    first_ = frames_ == 0 ? time : std::min(first_, time);
    last_ = frames_ == 0 ? time : std::max(last_, time);
    ++frames_;
  }
  if (result == CandumpReader::Result::bad) {
    error = "replay " + path + ", " + error;
    return false;
  }
  reader_.rewind();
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
  has_next_ = reader_.next(time, next_, error) == CandumpReader::Result::frame;
  next_at_ = start_ + (time - first_);
  if (!has_next_) {
    reader_.close();  // a session may start many replays; a finished one holds nothing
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
