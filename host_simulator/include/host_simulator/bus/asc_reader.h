// Reads an ASC log as python-can's ASCWriter writes it and its ASCReader reads
// it: header lines ("date ...", "base hex  timestamps absolute"), then events
// "   0.001000 1  123x            Rx   d 8 01 02 03 04 05 06 07 08" whose
// times count from the trigger block's start. ASC channels count from 1, a
// frame's from 0 (python-can's numbering): ASC channel 2 is channel 1. Lines
// of other events (statistics, markers) are passed over as python-can does;
// a line that is a frame's but cannot be read is refused with its number.
#pragma once

#include <string>

#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/bus/text_lines.h"

namespace host_simulator {

struct AscState {
  int base = 16;  // of identifiers, lengths and data: "base hex" or "base dec"

  friend bool operator==(const AscState& a, const AscState& b) { return a.base == b.base; }
  friend bool operator!=(const AscState& a, const AscState& b) { return !(a == b); }
};

enum class AscLine { frame, fd_frame, error_frame, other, bad };

// One line of an ASC log; `bad` with `error` saying what is wrong.
AscLine parse_asc_line(const char* begin, const char* end, AscState& state, BusTime& time,
                       _TCAN& frame, std::string& error);

class AscReader : public RecordingReader {
 public:
  bool open(const std::string& path, std::string& error) override;
  void rewind() override;
  void close() override { lines_.close(); }
  Result next(BusTime& time, _TCAN& frame, std::string& error) override;

 private:
  TextLines lines_;
  AscState state_;
};

}  // namespace host_simulator
