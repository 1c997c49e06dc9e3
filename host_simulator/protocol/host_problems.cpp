/*
 * Collects host problems. Every add counts toward the total and, unless it is a warning, toward
 * the failing count. Only the first kKept distinct texts are kept; repeats raise their count and
 * further new texts only raise more_.
 */
#include "host_simulator/protocol/host_problems.h"

#include <algorithm>
#include <utility>

namespace host_simulator {

void HostProblems::add(std::string text, bool warning) {
  ++total_;
  failing_ += warning ? 0 : 1;
  const auto same = std::find_if(kept_.begin(), kept_.end(),
                                 [&text](const HostProblem& p) { return p.text == text; });
  if (same != kept_.end()) {
    // A repeat keeps the warning flag of the first report of that text.
    ++same->count;
  } else if (kept_.size() < kKept) {
    kept_.push_back({std::move(text), 1, warning});
  } else {
    ++more_;
  }
}

std::vector<std::string> HostProblems::lines() const {
  std::vector<std::string> texts;
  texts.reserve(kept_.size() + 1);
  for (const HostProblem& p : kept_) {
    texts.push_back(p.text);
  }
  if (more_ > 0) {
    // At most one extra summary line follows the kept texts, so a caller gets up to kKept + 1
    // lines.
    texts.push_back(more_problems_line(more_));
  }
  return texts;
}

std::string more_problems_line(std::size_t more) {
  return "... and " + std::to_string(more) + " more host problem" + (more == 1 ? "" : "s") +
         " (the first " + std::to_string(HostProblems::kKept) + " different ones are kept)";
}

}  // namespace host_simulator
