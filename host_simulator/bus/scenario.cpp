// Running scenarios: each step done to the plug-in and each expectation judged,
// a fault inside the plug-in ending the run with its step. Reading them is in
// scenario_reader.cpp.
#include "host_simulator/bus/scenario.h"

#include <cinttypes>
#include <cstdio>

#include "host_simulator/protocol/ability_guard.h"

namespace host_simulator {

namespace {

// The outcome of an expectation; an empty text when it holds.
std::string unmet(FrameExpectations& frames, LogExpectations& logs, Session& session,
                  const ScenarioStep& step, const std::optional<std::int32_t>& last_result) {
  // Each case gives an empty text when the expectation holds; the default is reached from run_step
  // only for expect_result.
  switch (step.kind) {
    case StepKind::expect_var: {
      Variable* v = session.variables().find(step.words[0]);
      if (v == nullptr) {
        return "no variable " + step.words[0] + " is registered";
      }
      // A type_code of 0 is compared by its integer, any other by its text.
      const bool integer = v->type_code == 0;
      const std::string actual = integer ? std::to_string(v->integer) : v->text;
      // An exact text match: an expected "010" does not equal an actual 10.
      if (actual == step.words[1]) {
        return "";
      }
      // Quotes show where a text begins and ends; a number needs none.
      const std::string quote = integer ? "" : "\"";
      return step.words[0] + " is " + quote + actual + quote + ", expected " + quote +
             step.words[1] + quote;
    }
    case StepKind::expect_frame:
    case StepKind::expect_no_frame:
    case StepKind::expect_frames:
      return frames.judge(step);
    case StepKind::expect_log:
    case StepKind::expect_no_log:
      return logs.judge(step);
    default:
      // Fails when no call has answered yet or the answer differs; with 3 answered and 4 expected
      // the text is "the last call answered 3".
      if (!last_result || *last_result != step.number) {
        return last_result ? "the last call answered " + std::to_string(*last_result)
                           : "no call answered before this step";
      }
      return "";
  }
}

StepOutcome call_step(SimulatedHost& host, const ScenarioStep& step,
                      std::optional<std::int32_t>& last_result) {
  StepOutcome outcome;
  // words[0] is the function's name and the rest are its arguments, so a call step must have at
  // least one word.
  const std::vector<std::string> args(step.words.begin() + 1, step.words.end());
  // An empty result means the call failed, with the host's reason left in the message.
  last_result = host.call(step.words[0], args, outcome.message);
  outcome.failed = !last_result;
  if (last_result) {
    char text[64];
    // An answer of 255 reads "name = 255 (0xFF)", and -1 reads "name = -1 (0xFFFFFFFF)".
    std::snprintf(text, sizeof text, "%s = %" PRId32 " (0x%" PRIX32 ")", step.words[0].c_str(),
                  *last_result, static_cast<std::uint32_t>(*last_result));
    outcome.message = text;
  }
  return outcome;
}

StepOutcome run_step(SimulatedHost& host, Session& session, FrameExpectations& frames,
                     LogExpectations& logs, const ScenarioStep& step,
                     std::optional<std::int32_t>& last_result) {
  StepOutcome outcome;
  std::string error;
  switch (step.kind) {
    case StepKind::press:
      outcome.failed = !host.press(step.words[0], error);
      break;
    case StepKind::set:
      outcome.failed = !host.set_variable(step.words[0], step.words[1], error);
      break;
    case StepKind::send:
      host.transmit(step.frame);
      break;
    case StepKind::receive:
      host.receive(step.frame);
      break;
    case StepKind::replay:
      // A replay opened earlier and not started yet is handed over; otherwise the file named by
      // the step is opened now.
      if (step.opened && !step.opened->started()) {
        host.replay(step.opened);
      } else {
        outcome.failed = !host.replay(step.words[0], error);
      }
      break;
    case StepKind::call:
      outcome = call_step(host, step, last_result);
      break;
    case StepKind::advance:
      // The step's number counts milliseconds.
      host.advance(step.number * kMillisecond);
      break;
    case StepKind::ecu_record:
      host.ecu().set_record(step.record);
      break;
    case StepKind::ecu_ids:
      host.ecu().set_identifiers(step.request_id, step.response_id);
      break;
    case StepKind::expect_var:
    case StepKind::expect_frame:
    case StepKind::expect_no_frame:
    case StepKind::expect_frames:
    case StepKind::expect_result:
    case StepKind::expect_log:
    case StepKind::expect_no_log:
      error = unmet(frames, logs, session, step, last_result);
      outcome.failed = !error.empty();
      break;
  }
  outcome.step = &step;
  // A failure with an empty error keeps the message call_step wrote.
  if (outcome.failed && !error.empty()) {
    outcome.message = error;
  }
  return outcome;
}

// The problems that came since `before` (new lines, and lines that came again).
std::string problems_since(const HostProblems& before, const HostProblems& now) {
  std::string text;
  for (std::size_t i = 0; i < now.kept().size(); ++i) {
    const HostProblem& p = now.kept()[i];
    // Matched by position: an entry past the old end is new, and one whose count changed came
    // again.
    if (i >= before.kept().size() || before.kept()[i].count != p.count) {
      text += (text.empty() ? "host problem: " : "; host problem: ") + p.text;
    }
  }
  // Problems beyond the kept ones are summed up in one line by their count.
  if (now.more() != before.more()) {
    text += (text.empty() ? "" : "; ") + more_problems_line(now.more() - before.more());
  }
  return text;
}

// A strict run fails the step in which a host problem came, naming it.
void fail_on_problems(StepOutcome& outcome, Session& session, const HostProblems& before) {
  // An unchanged total means nothing came during the step.
  if (session.tables().problem_total() == before.total()) {
    return;
  }
  const std::string problems = problems_since(before, session.tables().record());
  // A message the step already failed with comes first, then the problems.
  outcome.message =
      outcome.failed && !outcome.message.empty() ? outcome.message + "; " + problems : problems;
  outcome.failed = true;
}

StepOutcome plugin_fault(const ScenarioStep* step, const AbilityFault& fault) {
  StepOutcome outcome;
  outcome.step = step;
  outcome.failed = true;
  outcome.plugin_fault = true;
  outcome.message = fault_line(fault);
  return outcome;
}

}  // namespace

std::vector<StepOutcome> run_scenario(SimulatedHost& host, Session& session,
                                      const std::vector<ScenarioStep>& steps,
                                      FrameExpectations* expectations,
                                      const std::function<void(const StepOutcome&)>& after_step,
                                      bool strict) {
  std::optional<FrameExpectations> own;
  // The own expectations are made only when none are passed in, and live until the run ends.
  FrameExpectations& frames =
      expectations != nullptr ? *expectations : own.emplace(host.bus(), steps);
  // The lines logged while the plug-in loaded are in the kept logs' first half.
  LogExpectations logs(host, steps);
  std::vector<StepOutcome> outcomes;
  BusTime started = 0;
  HostProblems before;  // a strict run's record as its step began
  // Each outcome with the time its step took, and shown to `after_step`.
  const auto done = [&](StepOutcome outcome) {
    if (strict) {
      fail_on_problems(outcome, session, before);
    }
    outcome.started = started;
    outcome.ended = host.bus().now();
    outcomes.push_back(std::move(outcome));
    if (after_step) {
      after_step(outcomes.back());
    }
  };
  std::optional<std::int32_t> last_result;
  std::string where;
  for (const ScenarioStep& step : steps) {
    where = "at scenario line " + std::to_string(step.line) + " (" + step.text + ")";
    // where outlives each step, so it stays valid while it is the current step.
    set_current_step(&where);
    started = host.bus().now();
    if (strict) {
      before = session.tables().record();
    }
    try {
      done(run_step(host, session, frames, logs, step, last_result));
    } catch (const AbilityFault& fault) {  // the plug-in is in no state to go on
      done(plugin_fault(&step, fault));
      set_current_step(nullptr);
      // The steps after a fault are not run.
      return outcomes;
    }
  }
  where = "after the last step, while a replay went on";
  set_current_step(&where);
  started = host.bus().now();
  if (strict) {
    before = session.tables().record();
  }
  try {
    host.finish_replays();
  } catch (const AbilityFault& fault) {
    // A fault here ends the run the same way, its outcome naming no step.
    done(plugin_fault(nullptr, fault));
  }
  set_current_step(nullptr);
  return outcomes;
}

}  // namespace host_simulator
