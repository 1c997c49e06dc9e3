// A recorded log (candump, ASC or BLF, recognised by its content) played back
// as frames from other nodes, each on its recorded channel: each frame at the
// replay's start plus its recorded time after the log's first frame.
// open() reads the log once: it checks every line or object before anything
// plays and writes each frame, parsed, to temporary files of fixed-size
// records, which then play through a fixed buffer. A long candump or ASC log
// is mapped into memory and parsed in stretches on the processor's cores at once.
// Where no temporary file can be written, the log is read a second time
// instead. Memory stays the same whatever the log's size. CAN FD and error
// frames, which the simulated classic bus cannot carry, are skipped and counted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/bus/replay_spill.h"

namespace host_simulator {

class Replay : public FrameSource {
 public:
  Replay() = default;
  ~Replay() override;
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // False, with `error` naming the file, its format and the first bad line or
  // object, when it is not a log; also, with `refuse_skipped`, when it holds
  // frames the bus cannot carry.
  bool open(const std::string& path, std::string& error, bool refuse_skipped = false);
  // Before open: text logs cut into stretches of at least `bytes`, at most
  // `most` of them (0: one per core, up to four); tests cut short logs so.
  void cut_in_stretches(std::size_t bytes, std::size_t most);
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
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] RecordingFormat format() const { return format_; }
  // The CAN FD and error frames the log holds, which do not play.
  [[nodiscard]] const SkippedFrames& skipped() const { return skipped_; }

 private:
  bool open_text(std::string& error);
  bool read_through(std::string& error);
  bool next_spilled(BusTime& time, _TCAN& frame);
  void read_next();

  std::string path_;
  RecordingFormat format_ = RecordingFormat::candump;
  SkippedFrames skipped_;
  std::unique_ptr<RecordingReader> reader_;  // plays the log itself when nothing was spilled
  std::vector<SpilledFrames> parts_;         // the log's stretches in order; empty: none spilled
  std::size_t part_ = 0;                     // the one playing
  std::vector<_TCAN> block_;                 // records on their way back from the spill
  std::size_t block_next_ = 0;
  BusTime first_ = 0;  // recorded time of the first frame
  BusTime last_ = 0;   // the latest recorded time
  BusTime start_ = 0;
  std::size_t frames_ = 0;
  std::size_t stretch_bytes_ = 0;  // 0: the usual
  std::size_t most_stretches_ = 0;
  std::size_t sent_ = 0;
  bool started_ = false;
  bool has_next_ = false;
  BusTime next_at_ = 0;
  _TCAN next_{};
};

}  // namespace host_simulator
