// A candump log written as the run goes, through a buffer of its own, so that
// a crash handler can still write out the frames up to the crash.
#pragma once

#include <string>

#include "host_simulator/bus/candump_trace.h"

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
  // Writes out what is buffered; safe in a signal handler (one system call, no allocation).
  void flush() noexcept;

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  int fd_ = -1;
  TraceFormat format_;
  std::size_t used_ = 0;
  char buffer_[kCapacity] = {};
};

}  // namespace host_simulator
