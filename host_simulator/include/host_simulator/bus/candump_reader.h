// Reads a candump log ("(1700000000.000100) can0 7C9#1013..." per line, as
// written by `candump -l`, python-can or our own --trace) one frame at a
// time, through a fixed buffer: memory stays the same whatever the file's size.
// Classic CAN only: a CAN FD line ("ID##...") is refused with its line number.
// The interface's number is the frame's channel: "can1" is channel 1.
#pragma once

#include <string>

#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/bus/text_lines.h"

namespace host_simulator {

class CandumpReader : public RecordingReader {
 public:
  bool open(const std::string& path, std::string& error) override {
    return lines_.open(path, error);
  }
  void rewind() override { lines_.rewind(); }
  void close() override { lines_.close(); }
  // Times in microseconds since the epoch of the log; `error` names the line ("line 7: ...").
  Result next(BusTime& time, _TCAN& frame, std::string& error) override;

  [[nodiscard]] long line() const { return lines_.number(); }

 private:
  TextLines lines_;
};

// One line of a candump log; false with `error` saying why it is not a classic CAN frame.
bool parse_candump_line(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                        std::string& error);

}  // namespace host_simulator
