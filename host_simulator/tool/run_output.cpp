/*
 * Prints the results of a finished run to tool_output with printf: one line per step outcome, the
 * bus trace, the logs and the variables. write_logs_so_far is used for a process that may be
 * crashing. It builds each log line in FixedLine, a fixed buffer held in one namespace-scope
 * object, and sends it with write_all straight to a raw descriptor, without going through stdio.
 */
#include "run_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/protocol/console_capture.h"
#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::tool {
int print_outcomes(const std::vector<StepOutcome>& outcomes) {
  int failed = 0;
  for (const StepOutcome& o : outcomes) {
    // A step outcome with no step is a failure reported after the last step; it has no line number
    // or text to print.
    if (o.step == nullptr) {  // after the last step, while a replay went on
      std::fprintf(tool_output(), "  FAILED after the last step: %s\n", o.message.c_str());
    } else {
      // "ok" is padded to the width of "FAILED" so the step texts line up, and the arrow appears
      // only when there is a message.
      std::fprintf(tool_output(), "  %s line %d: %s%s%s\n", o.failed ? "FAILED" : "ok    ", o.step->line,
                  o.step->text.c_str(), o.message.empty() ? "" : "  ->  ", o.message.c_str());
    }
    failed += o.failed ? 1 : 0;
  }
  return failed;
}

void print_trace(const CanBus& bus, const std::vector<std::unique_ptr<Replay>>& replays) {
  std::fprintf(tool_output(), 
      "\nTrace (candump log format, virtual time; Tx from the host side, Rx from nodes):\n");
  for (const TracedFrame& traced : bus.trace()) {
    const std::string line = candump_line(traced);
    // Tx: sent by the plug-in or the user through the host; Rx: sent by a simulated node.
    std::fprintf(tool_output(), "  %s  %s\n", traced.from_host ? "Tx" : "Rx", line.c_str());
  }
  for (const auto& replay : replays) {
    std::fprintf(tool_output(), "  Rx  %zu frames replayed from %s (in the trace file, not shown here)\n",
                replay->sent(), replay->path().c_str());
  }
}

void print_log(const char* title, const std::vector<TimedLog>& log) {
  std::fprintf(tool_output(), "\n%s:%s\n", title, log.empty() ? " (empty)" : "");
  for (const TimedLog& entry : log) {
    const LogRecord& r = entry.record;
    // The host's own lines print without a source position, and log_info lines print only their
    // level.
    if (r.entry == HostEntryId::set_can_signal_value) {  // the host's own line
      std::fprintf(tool_output(), "  [%s] host: %s\n", seconds_text(entry.time).c_str(),
                   r.message.c_str());
    } else if (r.entry == HostEntryId::log_info) {
      std::fprintf(tool_output(), "  [%s] level %d: %s\n", seconds_text(entry.time).c_str(), r.level,
                  r.message.c_str());
    } else {
      std::fprintf(tool_output(), "  [%s] %s:%d %s() level %d: %s\n", seconds_text(entry.time).c_str(),
                  r.file.c_str(), r.line, r.function.c_str(), r.level, r.message.c_str());
    }
  }
}

void print_variables(Session& session) {
  std::fprintf(tool_output(), "\nVariables:\n");
  for (const auto& [name, v] : session.variables().all()) {
    // A type_code of 0 prints the integer value; any other code prints the text value in double
    // quotes.
    if (v->type_code == 0) {
      std::fprintf(tool_output(), "  %-12s = %d\n", name.c_str(), v->integer);
    } else {
      std::fprintf(tool_output(), "  %-12s = \"%s\"\n", name.c_str(), v->text.c_str());
    }
  }
}

namespace {

// A line put together in place, for a process that may be crashing.
class FixedLine {
 public:
  FixedLine& operator<<(const char* text) { return add(text, std::strlen(text)); }
  FixedLine& operator<<(const std::string& text) { return add(text.data(), text.size()); }
  FixedLine& operator<<(long long number) {
    char digits[24];
    std::size_t n = 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative long long, whose signed
    // negation would overflow, still gives its true digits.
    auto magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                : static_cast<unsigned long long>(number);
    // A do-while writes at least one digit, so 0 prints as "0". Digits are collected least
    // significant first and then added back in reverse order.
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
    // Pads the microseconds to six digits: 42 adds four zeros before "42", giving "000042". A
    // fraction of 0 adds five zeros before "0".
    for (long long scale = 100000; scale > fraction && scale > 1; scale /= 10) {
      add("0", 1);
    }
    return *this << fraction;
  }
  void write_to(int fd) {
    write_all(fd, text_, length_);
    // Emptying the buffer after each write lets the one shared buffer hold the next line.
    length_ = 0;
  }

 private:
  FixedLine& add(const char* text, std::size_t n) {
    // Bytes beyond the 4096-byte buffer are dropped, so an over-long line is cut short rather than
    // written past the end.
    for (std::size_t i = 0; i < n && length_ < sizeof text_; ++i) {
      text_[length_++] = text[i];
    }
    return *this;
  }
  char text_[4096];
  std::size_t length_ = 0;
};

// One buffer is shared by every call. Each caller writes and empties it after every line, so lines
// never mix.
FixedLine line;

void write_log_so_far(int fd, const char* title, const std::vector<TimedLog>& log) {
  line << "\n" << title << " (up to the end):" << (log.empty() ? " (empty)\n" : "\n");
  line.write_to(fd);
  for (const TimedLog& entry : log) {
    const LogRecord& r = entry.record;
    line << "  [";
    line.seconds(entry.time) << "] ";
    // Here only log_info entries omit file, line and function; the host's own entries keep them,
    // unlike in print_log.
    if (r.entry != HostEntryId::log_info) {
      line << r.file << ":" << static_cast<long long>(r.line) << " " << r.function << "() ";
    }
    line << "level " << static_cast<long long>(r.level) << ": " << r.message << "\n";
    line.write_to(fd);
  }
}

}  // namespace

// The application log is written first, then the test log, each under its own heading.
void write_logs_so_far(int fd, const SimulatedHost& host) {
  write_log_so_far(fd, "Application log", host.application_log());
  write_log_so_far(fd, "Test log", host.test_log());
}

}  // namespace host_simulator::tool
