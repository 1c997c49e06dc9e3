// Calls every registered ability the way a host would, with random inputs.
#pragma once

#include <functional>
#include <string>

#include "check_context.h"
#include "host_simulator/protocol/variables.h"
#include "running_plugin.h"

namespace host_simulator {

// Told just before each pre-transmit callback's call, then shown its frame
// before and after the call.
struct PreTransmitObserver {
  std::function<void()> before_call;
  std::function<void(const std::string& callback, const _TCAN& before, const _TCAN& after)>
      after_call;
};

// Runs `rounds` rounds over every ability. Answers the text of an exception
// that escaped an ability, or an empty text.
std::string exercise(CheckContext& c, const Registered& r, VariableStore& variables, int rounds,
                     const PreTransmitObserver& on_pretx = {});

}  // namespace host_simulator
