// The frame an expectation asks for: its channel, its identifier and that
// identifier's kind (standard or extended), and either exactly these data bytes
// (XX: any one byte, the length counts) or any bytes at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_simulator/bus/can_bus.h"

namespace host_simulator {

struct FramePattern {
  int channel = 0;  // a frame on another channel does not match
  std::int32_t id = 0;
  bool extended = false;
  bool any_bytes = false;  // "expect no frame ID" without bytes
  std::vector<int> bytes;  // -1 for any byte; a frame matches with exactly this many

  [[nodiscard]] bool matches(const _TCAN& frame) const;
  // As a step writes it: "0F8 [XX 11]", "18DAF110 [any bytes]", "123 [01] on channel 2".
  [[nodiscard]] std::string text() const;
};

// How candump writes an identifier: three hex digits standard, eight extended.
std::string identifier_text(std::int32_t id, bool extended);
bool is_extended(const _TCAN& frame);

// What an expectation reads of the trace from the moment it starts watching,
// gathered frame by frame: how many match, the first that does, and the three
// nearest. Its memory stays the same however long the session runs.
class FrameWatch : public TraceListener {
 public:
  explicit FrameWatch(FramePattern pattern) : pattern_(std::move(pattern)) {}
  void on_traced(const TracedFrame& traced) override;

  [[nodiscard]] const FramePattern& pattern() const { return pattern_; }
  [[nodiscard]] std::int64_t matches() const { return matches_; }
  [[nodiscard]] const std::optional<TracedFrame>& first_match() const { return first_match_; }
  // Up to three frames nearest to the pattern (same identifier first, then
  // length and bytes; the earlier of equals), for a failed expectation.
  [[nodiscard]] std::string closest() const;

 private:
  struct Near {
    int distance = 0;
    TracedFrame traced;
  };

  FramePattern pattern_;
  std::size_t frames_ = 0;
  std::int64_t matches_ = 0;
  std::optional<TracedFrame> first_match_;
  std::array<Near, 3> nearest_{};  // by distance, then by time of arrival
  std::size_t near_count_ = 0;
};

// FrameWatch::closest over a whole trace; "no frame went over the bus" for an empty one.
std::string closest_frames(const std::vector<TracedFrame>& trace, const FramePattern& pattern);

}  // namespace host_simulator
