// The frame expectations of a scenario (expect frame, expect no frame, expect
// frames), judged from watches on the bus instead of a kept trace: each watch
// reads the frames from the scenario's start (from its own step for "expect no
// frame ... within MS") and goes once its step is judged, so a long run holds
// only what the steps still to come will ask.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_simulator/bus/frame_pattern.h"

namespace host_simulator {

struct ScenarioStep;

class FrameExpectations {
 public:
  // Starts a watch for each frame expectation of `steps` on the frames the bus
  // kept so far; the steps and the bus must outlive it.
  FrameExpectations(CanBus& bus, const std::vector<ScenarioStep>& steps);
  ~FrameExpectations();
  FrameExpectations(const FrameExpectations&) = delete;
  FrameExpectations& operator=(const FrameExpectations&) = delete;

  // Empty when the step holds, else why not; "within MS" lets virtual time run:
  // until the frame comes (expect frame), or the whole time (expect no frame).
  std::string judge(const ScenarioStep& step);

 private:
  // The step's watch, taken off the bus; a new one for a step not watched from the start.
  std::unique_ptr<FrameWatch> take(const ScenarioStep& step);

  CanBus& bus_;
  std::map<const ScenarioStep*, std::unique_ptr<FrameWatch>> watches_;
};

}  // namespace host_simulator
