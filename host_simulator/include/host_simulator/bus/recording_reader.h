// A recorded log of frames read one frame at a time, whatever its format:
// candump logs, ASC and BLF as python-can writes and reads them. The format is
// recognised by the file's first bytes. Frames the simulated classic bus
// cannot carry (CAN FD, error frames) are skipped and counted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

enum class RecordingFormat { candump, asc, blf };

// "candump log", "ASC", "BLF": how messages name the format.
const char* format_name(RecordingFormat format);

// The format of a file that starts with [head, head + size): BLF by its "LOGG"
// signature, ASC by its header lines, a candump log otherwise.
RecordingFormat recognise_recording(const char* head, std::size_t size);

// The format a trace file is written in, by its name: ".asc", ".blf", else candump.
RecordingFormat format_by_extension(const std::string& path);

struct SkippedFrames {
  std::size_t fd = 0;     // CAN FD frames
  std::size_t error = 0;  // error frames
  [[nodiscard]] bool any() const { return fd != 0 || error != 0; }
  // "3 CAN FD frames and 1 error frame"; empty when none.
  [[nodiscard]] std::string text() const;
};

class RecordingReader {
 public:
  enum class Result { frame, end, bad };

  RecordingReader() = default;
  virtual ~RecordingReader() = default;
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // False with `error` set when the file cannot be read.
  virtual bool open(const std::string& path, std::string& error) = 0;
  // Back to the first frame; the counts of skipped frames start again.
  virtual void rewind() = 0;
  // Lets go of the file and its buffers; next answers `end`.
  virtual void close() = 0;
  // The next classic frame and its recorded time in microseconds; `bad` with
  // `error` naming where ("line 7: ...", "object 12 (at byte 3120): ...").
  virtual Result next(BusTime& time, _TCAN& frame, std::string& error) = 0;

  [[nodiscard]] const SkippedFrames& skipped() const { return skipped_; }

 protected:
  SkippedFrames skipped_;
};

// A reader of the format, not yet opened.
std::unique_ptr<RecordingReader> make_recording_reader(RecordingFormat format);

// The format of the file at `path` by its first bytes; false with `error` when it cannot be read.
bool recognise_recording_file(const std::string& path, RecordingFormat& format, std::string& error);

}  // namespace host_simulator
