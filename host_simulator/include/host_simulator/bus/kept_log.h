// A log as a long session keeps it: every line up to a limit, and past it the
// first half and the newest half, with the count of the lines left out between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/protocol/host_services.h"

namespace host_simulator {

struct TimedLog {
  BusTime time = 0;
  LogRecord record;
  std::uint64_t frames_before = 0;  // the bus's frames before it, to place it among them
  std::uint64_t mark = 0;           // its place among the logs and changes between two frames
};

class KeptLog {
 public:
  // 0: no limit (the library's tests read every line); otherwise at least 2.
  void set_limit(std::size_t limit) { limit_ = limit < 2 && limit != 0 ? 2 : limit; }

  void add(TimedLog entry) {
    if (limit_ == 0 || head_.size() < limit_ / 2) {
      head_.push_back(std::move(entry));
      return;
    }
    if (tail_.size() >= limit_ - limit_ / 2) {
      tail_.pop_front();
      ++left_out_;
    }
    tail_.push_back(std::move(entry));
  }

  // The lines kept, oldest first: the first `head_size()`, then (after
  // `left_out()` lines no longer kept) the newest.
  [[nodiscard]] std::size_t size() const { return head_.size() + tail_.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const TimedLog& operator[](std::size_t i) const {
    return i < head_.size() ? head_[i] : tail_[i - head_.size()];
  }
  [[nodiscard]] const TimedLog& back() const { return (*this)[size() - 1]; }
  [[nodiscard]] std::size_t head_size() const { return head_.size(); }
  [[nodiscard]] std::size_t left_out() const { return left_out_; }

 private:
  std::size_t limit_ = 0;
  std::vector<TimedLog> head_;
  std::deque<TimedLog> tail_;
  std::size_t left_out_ = 0;
};

}  // namespace host_simulator
