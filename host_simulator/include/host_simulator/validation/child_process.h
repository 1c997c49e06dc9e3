// Runs a program as a child process with a time limit, so that a check that
// crashes or hangs is reported instead of taking the validator down.
#pragma once

#include <string>
#include <vector>

namespace host_simulator {

struct ChildOutcome {
  bool started = false;
  bool timed_out = false;
  bool crashed = false;  // ended by a signal or an exception code
  int exit_code = 0;
  std::string reason;  // for a child that did not end normally
};

// argv[0] is the program's path. The child is killed after `timeout_seconds`.
ChildOutcome run_child(const std::vector<std::string>& argv, double timeout_seconds);

// The running program's own path, for starting itself as a child.
std::string executable_path();

}  // namespace host_simulator
