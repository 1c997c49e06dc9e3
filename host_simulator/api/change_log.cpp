/*
 * Writes one line per system-variable change to a file. The file is opened by open; watch places
 * its handler in front of any handler already set, and the destructor closes the file.
 */
#include "change_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "host_simulator/bus/candump_trace.h"

namespace host_simulator::running {

ChangeLog::~ChangeLog() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool ChangeLog::open(const std::string& path, std::string& error) {
  // "wb" empties an existing file, so each run starts its own log.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    error = "cannot write changes file '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

void ChangeLog::watch(SimulatedHost& host, Session& session) {
  // The earlier handler is moved into the new one and still runs after the line is written. This
  // object and host must outlive the session's handler.
  auto previous = std::move(session.variables().on_change);
  session.variables().on_change = [this, &host, previous](const Variable& v) {
    std::string value;
    if (v.type_code == 0) {
      value = std::to_string(v.integer);
    } else {
      // Example: text a"b, then a newline, then c is written as "a\"b\nc".
      value = "\"";
      for (const char c : v.text) {
        if (c == '\n') {
          value += "\\n";
          continue;
        }
        if (c == '"' || c == '\\') {
          value += '\\';
        }
        value += c;
      }
      value += '"';
    }
    std::fprintf(file_, "%s %s %s\n", seconds_text(host.bus().now()).c_str(), v.name.c_str(),
                 value.c_str());
    if (previous) {
      previous(v);
    }
  };
}

void ChangeLog::flush() {
  if (file_ != nullptr) {
    std::fflush(file_);
  }
}

}  // namespace host_simulator::running
