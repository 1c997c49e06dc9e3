// Calls every registered ability the way a host would, with random inputs.
#pragma once

#include <functional>
#include <string>

#include "check_context.h"
#include "host_simulator/protocol/variables.h"
#include "running_plugin.h"

namespace host_simulator {

// What a check may see and choose of an exercise; every member may be empty.
struct ExerciseHooks {
  // Told just before each pre-transmit callback's call, then shown its frame
  // before and after the call.
  std::function<void()> before_pretx;
  std::function<void(const std::string& callback, const _TCAN& before, const _TCAN& after)>
      after_pretx;
  // Told the name of every ability just before it is called, and again once it returned.
  std::function<void(const std::string& ability)> before_ability;
  std::function<void(const std::string& ability)> after_ability;
  // The frame a callback registered for `id` is called with; random bytes but the id if empty.
  std::function<_TCAN(std::int32_t id)> frame;
  // Told at the start of every round.
  std::function<void(int round)> before_round;
};

// Runs `rounds` rounds over every ability. Answers the text of an exception
// that escaped an ability, or an empty text.
std::string exercise(CheckContext& c, const Registered& r, VariableStore& variables, int rounds,
                     const ExerciseHooks& hooks = {});

}  // namespace host_simulator
