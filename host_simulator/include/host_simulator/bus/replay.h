// A recorded candump log played back as frames from other nodes: each frame
// at the replay's start plus its recorded time after the log's first frame.
// The file is read twice through a fixed buffer, first to check every line,
// then frame by frame as the bus's time reaches it.
#pragma once

#include <cstddef>
#include <string>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/candump_reader.h"

namespace host_simulator {

class Replay : public FrameSource {
 public:
  // False, with `error` naming the file and the first bad line, when it is not a log.
  bool open(const std::string& path, std::string& error);
  // The first frame comes at `start`.
  void start_at(BusTime start);

  bool next_time(BusTime& at) const override;
  void emit(CanBus& bus) override;
  [[nodiscard]] bool kept_in_trace() const override { return false; }

  // When the last frame comes (after start_at).
  [[nodiscard]] BusTime end_time() const { return start_ + (last_ - first_); }
  [[nodiscard]] std::size_t frames() const { return frames_; }
  [[nodiscard]] std::size_t sent() const { return sent_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  void read_next();

  std::string path_;
  CandumpReader reader_;
  BusTime first_ = 0;  // recorded time of the first frame
  BusTime last_ = 0;   // the latest recorded time
  BusTime start_ = 0;
  std::size_t frames_ = 0;
  std::size_t sent_ = 0;
  bool started_ = false;
  bool has_next_ = false;
  BusTime next_at_ = 0;
  _TCAN next_{};
};

}  // namespace host_simulator
