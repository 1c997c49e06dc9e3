// A trace written as the run goes, through a buffer of its own, so that a
// crash handler can still write out the frames up to the crash. The file's
// name picks the format: ".asc" ASC, ".blf" BLF (its frames' objects gathered
// into zlib-compressed containers, the file header's counts written at the
// end), a candump log otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/bus/recording_trace.h"

namespace host_simulator {

class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // False with `error` set when the file cannot be written.
  bool open(const std::string& path, const TraceFormat& format, std::string& error);
  void write(const TracedFrame& traced);
  // Writes out what is buffered; safe in a signal handler (system calls, no
  // allocation): a BLF trace's frames go into a container stored as they are.
  void flush() noexcept;
  // The rest, the format's closing lines or counts, and the file closed.
  void close();

  [[nodiscard]] RecordingFormat kind() const { return kind_; }

 private:
  void write_text(const std::string& text);
  void write_container();  // the frames gathered so far, compressed
  void write_header() noexcept;
  bool write_all(const void* data, std::size_t n) noexcept;

  static constexpr std::size_t kCapacity = 1 << 16;
  int fd_ = -1;
  TraceFormat format_;
  RecordingFormat kind_ = RecordingFormat::candump;
  std::size_t used_ = 0;
  char buffer_[kCapacity] = {};
  // BLF: the frames' objects of the next container, its compressed form, the counts.
  std::vector<unsigned char> objects_;
  std::size_t objects_used_ = 0;
  std::vector<unsigned char> packed_;
  blf::FileCounts counts_;
  BusTime last_time_ = 0;
  unsigned char header_[blf::kFileHeaderSize] = {};
};

}  // namespace host_simulator
