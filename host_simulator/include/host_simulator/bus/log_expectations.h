// The log expectations of a scenario (expect log, expect no log): a whole
// line of the application log or the test log, exactly as written, '*'
// standing for any text. Judged from watches on the host's logs, as the frame
// expectations are from the bus: read from the scenario's start (from its own
// step for "expect no log ... within MS"), so a long run keeps no log for them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/bus/simulated_host.h"

namespace host_simulator {

struct ScenarioStep;

// Whether `text` is `pattern`, each '*' in it standing for any text (none too).
bool log_text_matches(const std::string& pattern, const std::string& text);

// The first line of either log that matches, from the moment it starts watching.
class LogWatch : public LogListener {
 public:
  explicit LogWatch(std::string pattern) : pattern_(std::move(pattern)) {}
  void on_log(const char* log, const TimedLog& entry) override;

  [[nodiscard]] bool found() const { return found_.has_value(); }
  [[nodiscard]] const std::optional<TimedLog>& first_match() const { return found_; }
  [[nodiscard]] const char* found_in() const { return found_in_; }
  [[nodiscard]] std::int64_t lines() const { return lines_; }

 private:
  std::string pattern_;
  std::optional<TimedLog> found_;
  const char* found_in_ = "";
  std::int64_t lines_ = 0;
};

class LogExpectations {
 public:
  // Starts a watch for each log expectation of `steps` on the lines the host
  // kept so far; the steps and the host must outlive it.
  LogExpectations(SimulatedHost& host, const std::vector<ScenarioStep>& steps);
  ~LogExpectations();
  LogExpectations(const LogExpectations&) = delete;
  LogExpectations& operator=(const LogExpectations&) = delete;

  // Empty when the step holds, else why not; "within MS" lets virtual time run:
  // until the line comes (expect log), or the whole time (expect no log).
  std::string judge(const ScenarioStep& step);

 private:
  std::unique_ptr<LogWatch> take(const ScenarioStep& step);

  SimulatedHost& host_;
  std::map<const ScenarioStep*, std::unique_ptr<LogWatch>> watches_;
};

}  // namespace host_simulator
