// A replay's parsed frames on their way to and from a temporary file of
// fixed-size records (a frame with its recorded time where the host's value
// goes), so that a log is parsed once and plays in the same memory whatever
// its size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/mapped_file.h"

namespace host_simulator {

// The frames of one stretch of a log.
struct SpilledFrames {
  std::FILE* file = nullptr;  // read back from its start; null once given up
  bool written = true;        // false: the disk refused the records
  std::size_t frames = 0;
  BusTime first = 0;  // the earliest and the latest recorded time
  BusTime last = 0;
  long lines = 0;     // lines read, up to the bad one
  long bad_line = 0;  // within the stretch; 0 when every line is a frame or blank
  std::string error;  // why the bad line is not a frame

  SpilledFrames() = default;
  ~SpilledFrames();
  SpilledFrames(SpilledFrames&& other) noexcept;
  SpilledFrames& operator=(SpilledFrames&& other) noexcept;
  SpilledFrames(const SpilledFrames&) = delete;
  SpilledFrames& operator=(const SpilledFrames&) = delete;

  void add(BusTime time, const _TCAN& frame, std::vector<_TCAN>& block);
  // The frame already in the block's last record (parsed there).
  void add_last(BusTime time, std::vector<_TCAN>& block);
  // The last records out, and the file back at its start for reading.
  void finish(std::vector<_TCAN>& block);
  void close();

 private:
  void write(std::vector<_TCAN>& block);
};

enum class TextLine { frame, other, bad };

// Reads the lines of one text format, keeping what earlier lines said.
class LineParser {
 public:
  LineParser() = default;
  virtual ~LineParser() = default;
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // A line without its end; `frame` with `time` and `frame` set, `bad` with `error`.
  virtual TextLine parse(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                         std::string& error) = 0;
};

// The end of the line that starts at `p` and where the next one starts, as a
// file read line by line takes them: a '\r' before the '\n' is not the line's,
// and a line of 1 MiB or more is handed over a MiB at a time.
const char* line_end(const char* p, const char* end, const char*& next);

// Checks the whole lines of [begin, end) and spills their frames, letting go
// of the pages of `file` it has read.
SpilledFrames spill_text(const char* begin, const char* end, const MappedFile& file,
                         LineParser& parser);

}  // namespace host_simulator
