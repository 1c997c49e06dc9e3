#include "host_simulator/bus/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

#if defined(_WIN32)
int open_for_writing(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t n) {
  return _write(fd, data, static_cast<unsigned>(n));
}
void close_file(int fd) { _close(fd); }
#else
int open_for_writing(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644); }
long write_some(int fd, const char* data, std::size_t n) { return ::write(fd, data, n); }
void close_file(int fd) { ::close(fd); }
#endif

}  // namespace

TraceFile::~TraceFile() {
  if (fd_ >= 0) {
    flush();
    close_file(fd_);
  }
}

bool TraceFile::open(const std::string& path, const TraceFormat& format, std::string& error) {
  fd_ = open_for_writing(path.c_str());
  if (fd_ < 0) {
    error = "cannot write trace file '" + path + "': " + std::strerror(errno);
    return false;
  }
  format_ = format;
  return true;
}

void TraceFile::write(const TracedFrame& traced) {
  const std::string line = candump_line(traced, format_) + '\n';
  if (used_ + line.size() > kCapacity) {
    flush();
  }
  std::memcpy(buffer_ + used_, line.data(), line.size());
  used_ += line.size();
}

void TraceFile::flush() noexcept {
  std::size_t done = 0;
  while (fd_ >= 0 && done < used_) {
    const long n = write_some(fd_, buffer_ + done, used_ - done);
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

}  // namespace host_simulator
