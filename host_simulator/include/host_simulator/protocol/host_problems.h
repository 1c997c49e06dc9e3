// A session's one record of host problems, which every route reads: the first
// kKept different lines, each with how often it came, and how many more came
// past them, so that a session running for days holds a bounded record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host_simulator {

struct HostProblem {
  std::string text;
  std::size_t count = 1;
  // A value the signal setter could not place: the host goes on as it always
  // has, so it fails only what asks to be strict.
  bool warning = false;
};

class HostProblems {
 public:
  static constexpr std::size_t kKept = 100;

  void add(std::string text, bool warning);
  void clear() { *this = HostProblems(); }

  [[nodiscard]] const std::vector<HostProblem>& kept() const { return kept_; }
  // Problems that came after kKept different lines were kept, repeats of those not counted.
  [[nodiscard]] std::size_t more() const { return more_; }
  // Every problem so far, repeats included.
  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] bool failing() const { return failing_ > 0; }  // one that is no warning
  // The kept texts in order, and the line saying how many more came, if any.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  std::vector<HostProblem> kept_;
  std::size_t more_ = 0;
  std::size_t total_ = 0;
  std::size_t failing_ = 0;
};

// "... and 7 more host problems (the first 100 different ones are kept)".
std::string more_problems_line(std::size_t more);

}  // namespace host_simulator
