// Reads a candump log ("(1700000000.000100) can0 7C9#1013..." per line, as
// written by `candump -l`, python-can or our own --trace) one frame at a
// time, through a fixed buffer: memory stays the same whatever the file's size.
// Classic CAN only: a CAN FD line ("ID##...") is refused with its line number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

class CandumpReader {
 public:
  enum class Result { frame, end, bad };

  CandumpReader() = default;
  ~CandumpReader();
  CandumpReader(const CandumpReader&) = delete;
  CandumpReader& operator=(const CandumpReader&) = delete;

  // False with `error` set when the file cannot be read.
  bool open(const std::string& path, std::string& error);
  // Back to the first line.
  void rewind();
  // Lets go of the file and the buffer once the last frame is read; next answers `end`.
  void close();

  // The next frame and its time in microseconds since the epoch of the log;
  // `bad` with `error` naming the line ("line 7: ...") for a line that is not a frame.
  Result next(BusTime& time, _TCAN& frame, std::string& error);

  [[nodiscard]] long line() const { return line_; }

 private:
  bool next_line(const char*& begin, const char*& end);

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_ = std::vector<char>(1 << 18);
  std::size_t start_ = 0;  // unread bytes are [start_, filled_)
  std::size_t filled_ = 0;
  bool eof_ = false;
  long line_ = 0;
};

// One line of a candump log; false with `error` saying why it is not a classic CAN frame.
bool parse_candump_line(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                        std::string& error);

}  // namespace host_simulator
