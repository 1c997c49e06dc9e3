// The frame an expectation asks for: its identifier and that identifier's kind
// (standard or extended), and either exactly these data bytes (XX: any one
// byte, the length counts) or any bytes at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

struct FramePattern {
  std::int32_t id = 0;
  bool extended = false;
  bool any_bytes = false;  // "expect no frame ID" without bytes
  std::vector<int> bytes;  // -1 for any byte; a frame matches with exactly this many

  [[nodiscard]] bool matches(const _TCAN& frame) const;
  // As a step writes it: "0F8 [XX 11]", "18DAF110 [any bytes]".
  [[nodiscard]] std::string text() const;
};

// How candump writes an identifier: three hex digits standard, eight extended.
std::string identifier_text(std::int32_t id, bool extended);
bool is_extended(const _TCAN& frame);

// Up to three frames of the trace nearest to the pattern (same identifier
// first, then length and bytes), for a failed expectation; "none" for an empty trace.
std::string closest_frames(const std::vector<TracedFrame>& trace, const FramePattern& pattern);

}  // namespace host_simulator
