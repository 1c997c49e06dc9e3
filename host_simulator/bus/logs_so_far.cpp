// Both logs written out straight to a descriptor, for a process that the plug-in
// is ending: nothing here allocates, so a crash handler may call it.
#include "host_simulator/bus/logs_so_far.h"

#include <cstring>
#include <string>

#include "host_simulator/protocol/fault_report.h"

namespace host_simulator {

namespace {

// A line put together in place, for a process that may be crashing.
class FixedLine {
 public:
  FixedLine& operator<<(const char* text) { return add(text, std::strlen(text)); }
  FixedLine& operator<<(const std::string& text) { return add(text.data(), text.size()); }
  FixedLine& operator<<(long long number) {
    char digits[24];
    std::size_t n = 0;
    auto magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                : static_cast<unsigned long long>(number);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
      add("-", 1);
    }
    while (n > 0) {
      add(&digits[--n], 1);
    }
    return *this;
  }
  // Virtual time as candump writes it: seconds and six decimals.
  FixedLine& seconds(BusTime us) {
    *this << static_cast<long long>(us / 1000000) << ".";
    const auto fraction = static_cast<long long>(us % 1000000);
    for (long long scale = 100000; scale > fraction && scale > 1; scale /= 10) {
      add("0", 1);
    }
    return *this << fraction;
  }
  void write_to(int fd) {
    write_all(fd, text_, length_);
    length_ = 0;
  }

 private:
  FixedLine& add(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n && length_ < sizeof text_; ++i) {
      text_[length_++] = text[i];
    }
    return *this;
  }
  char text_[4096];
  std::size_t length_ = 0;
};

FixedLine line;

void write_log_so_far(int fd, const char* title, const KeptLog& log) {
  line << "\n" << title << " (up to the end):" << (log.empty() ? " (empty)\n" : "\n");
  line.write_to(fd);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (i == log.head_size() && log.left_out() > 0) {
      line << "  ... " << static_cast<long long>(log.left_out()) << " lines left out here\n";
      line.write_to(fd);
    }
    const TimedLog& entry = log[i];
    const LogRecord& r = entry.record;
    line << "  [";
    line.seconds(entry.time) << "] ";
    if (r.entry != HostEntryId::log_info) {
      line << r.file << ":" << static_cast<long long>(r.line) << " " << r.function << "() ";
    }
    line << "level " << static_cast<long long>(r.level) << ": " << r.message << "\n";
    line.write_to(fd);
  }
}

}  // namespace

void write_logs_so_far(int fd, const SimulatedHost& host) {
  write_log_so_far(fd, "Application log", host.application_log());
  write_log_so_far(fd, "Test log", host.test_log());
}

}  // namespace host_simulator
