// The system variables' changes of a run, one line each in virtual time, for a
// program to compare two runs by (`run --changes FILE`).
#pragma once

#include <cstdio>
#include <string>

#include "host_simulator/bus/simulated_host.h"

namespace host_simulator::running {

class ChangeLog {
 public:
  ChangeLog() = default;
  ~ChangeLog();
  ChangeLog(const ChangeLog&) = delete;
  ChangeLog& operator=(const ChangeLog&) = delete;

  // False with `error` set when the file cannot be written.
  bool open(const std::string& path, std::string& error);
  // Writes "SECONDS NAME VALUE" for every change from now on (a text value in
  // double quotes, its quotes and backslashes escaped).
  void watch(SimulatedHost& host, Session& session);
  void flush();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace host_simulator::running
