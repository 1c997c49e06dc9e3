/*
 * Checks a scenario's log expectations against the simulated host's application and test logs.
 * Watches for steps judged from the start are built up front, replay both logs, and listen until
 * judge takes them. A line matches when its message fits the step's first word as a glob, where
 * '*' stands for any run of characters. judge returns an empty string on success, and otherwise a
 * message naming the window, the number of lines read or the offending line.
 */
#include "host_simulator/bus/log_expectations.h"

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/bus/scenario.h"

namespace host_simulator {

// The pattern must cover the whole text. '*' matches any run, including an empty one, and no other
// character is special.
bool log_text_matches(const std::string& pattern, const std::string& text) {
  // Greedy with one back-track point: linear in practice, never exponential.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // The star and the text position are recorded so that a later mismatch retries one character
    // further on. For example, "a*c" matches "abcbc" after the first 'c' fails to end the text.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty remainder, so "ab*" matches "ab".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

void LogWatch::on_log(const char* log, const TimedLog& entry) {
  ++lines_;
  // Only the first match and the name of its log are kept, but later lines are still counted.
  if (!found_ && log_text_matches(pattern_, entry.record.message)) {
    found_ = entry;
    found_in_ = log;
  }
}

namespace {

// Read from the start; "expect no log ... within MS" watches only its own time.
bool watched_from_start(const ScenarioStep& step) {
  return step.kind == StepKind::expect_log ||
         (step.kind == StepKind::expect_no_log && step.within_ms < 0);
}

class ScopedLogWatch {
 public:
  ScopedLogWatch(SimulatedHost& host, LogWatch& watch) : host_(host), watch_(watch) {
    host_.add_log_listener(watch_);
  }
  ~ScopedLogWatch() { host_.remove_log_listener(watch_); }
  ScopedLogWatch(const ScopedLogWatch&) = delete;
  ScopedLogWatch& operator=(const ScopedLogWatch&) = delete;

 private:
  SimulatedHost& host_;
  LogWatch& watch_;
};

}  // namespace

LogExpectations::LogExpectations(SimulatedHost& host, const std::vector<ScenarioStep>& steps)
    : host_(host) {
  for (const ScenarioStep& step : steps) {
    if (watched_from_start(step)) {
      auto watch = std::make_unique<LogWatch>(step.words[0]);
      // The application log is replayed before the test log, so when both already hold a match,
      // the application log's line is the one reported.
      for (std::size_t i = 0; i < host.application_log().size(); ++i) {
        watch->on_log("application log", host.application_log()[i]);
      }
      for (std::size_t i = 0; i < host.test_log().size(); ++i) {
        watch->on_log("test log", host.test_log()[i]);
      }
      host_.add_log_listener(*watch);
      // Watches are keyed by the step's address, which must stay the same until judge is called.
      watches_[&step] = std::move(watch);
    }
  }
}

LogExpectations::~LogExpectations() {
  for (const auto& entry : watches_) {
    host_.remove_log_listener(*entry.second);
  }
}

std::unique_ptr<LogWatch> LogExpectations::take(const ScenarioStep& step) {
  auto found = watches_.find(&step);
  if (found == watches_.end()) {  // "expect no log ... within MS": it reads from now
    return std::make_unique<LogWatch>(step.words[0]);
  }
  std::unique_ptr<LogWatch> watch = std::move(found->second);
  watches_.erase(found);
  // A taken watch stops listening; judge listens again only while the bus runs for the window.
  host_.remove_log_listener(*watch);
  return watch;
}

std::string LogExpectations::judge(const ScenarioStep& step) {
  const bool expected = step.kind == StepKind::expect_log;
  const std::string window =
      step.within_ms >= 0 ? " within " + std::to_string(step.within_ms) + " ms" : "";
  const std::unique_ptr<LogWatch> watch = take(step);
  // A match seen before the window ends the wait at once.
  if (step.within_ms >= 0 && !(expected && watch->found())) {
    const ScopedLogWatch on_host(host_, *watch);
    if (expected) {
      // The bus runs until a matching line is logged or the window ends, and the listener is
      // removed on leaving the block.
      host_.bus().advance_until(step.within_ms * kMillisecond, [&] { return watch->found(); });
    } else {
      host_.bus().advance(step.within_ms * kMillisecond);
    }
  }
  const std::string quoted = "\"" + step.words[0] + "\"";
  if (expected) {
    return watch->found() ? ""
                          : "no log line " + quoted + " was written" + window + " (" +
                                std::to_string(watch->lines()) + " lines read)";
  }
  // Any matching line fails an expect-no-log step, whether it was written before the scenario or
  // within the window.
  if (!watch->found()) {
    return "";
  }
  return "the " + std::string(watch->found_in()) + " has \"" +
         watch->first_match()->record.message + "\" at " +
         seconds_text(watch->first_match()->time) + " s" + window + ", expected no line " + quoted;
}

}  // namespace host_simulator
