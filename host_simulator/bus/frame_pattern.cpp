/*
 * Matches CAN frames against a pattern of identifier, identifier kind, channel and data bytes. A
 * negative byte is a wildcard, and any_bytes skips both length and data. FrameWatch counts the
 * traced frames and matches, keeps the first match, and keeps a short list of the nearest frames
 * sorted by a weighted distance. closest() turns that list into a hint for failure messages.
 */
#include "host_simulator/bus/frame_pattern.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "host_simulator/bus/candump_trace.h"
#include "host_simulator/protocol/call_arguments.h"

namespace host_simulator {
namespace {

std::string channel_text(int channel) {
  // Channel 0 prints nothing.
  return channel == 0 ? "" : " on channel " + std::to_string(channel);
}

std::string frame_text(const _TCAN& frame) {
  const std::size_t n = std::min<std::size_t>(frame.dlc, 8);
  return identifier_text(frame.id, is_extended(frame)) + " [" + hex_text(frame.data, n, " ") + "]" +
         channel_text(frame.channel);
}

// How far a frame is from the pattern: another identifier weighs most, then
// the kind of identifier, the length and each differing byte.
int distance(const _TCAN& frame, const FramePattern& pattern) {
  // Example: a frame with the right channel and kind but a wrong identifier, two bytes short and
  // with one differing byte scores 1000 + 20 + 1 = 1021.
  int d = (frame.id != pattern.id ? 1000 : 0) + (frame.channel != pattern.channel ? 500 : 0) +
          (is_extended(frame) != pattern.extended ? 100 : 0);
  if (pattern.any_bytes) {
    return d;
  }
  d += 10 * std::abs(static_cast<int>(frame.dlc) - static_cast<int>(pattern.bytes.size()));
  const std::size_t n =
      std::min<std::size_t>(std::min<std::size_t>(frame.dlc, 8), pattern.bytes.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Wildcard (negative) bytes never count, and only the bytes both frame and pattern have are
    // compared.
    d += pattern.bytes[i] >= 0 && frame.data[i] != pattern.bytes[i] ? 1 : 0;
  }
  return d;
}

}  // namespace

// Whether an identifier is extended comes from the frame's flag bit, not from the identifier's
// size.
bool is_extended(const _TCAN& frame) { return (frame.frame_flags & _TCAN::kExtendedBit) != 0; }

std::string identifier_text(std::int32_t id, bool extended) {
  char text[16];
  std::snprintf(text, sizeof text, extended ? "%08" PRIX32 : "%03" PRIX32,
                static_cast<std::uint32_t>(id));
  return text;
}

bool FramePattern::matches(const _TCAN& frame) const {
  if (frame.id != id || is_extended(frame) != extended || frame.channel != channel) {
    return false;
  }
  if (any_bytes) {
    return true;
  }
  // The frame's length must equal the pattern's byte count, wildcards included.
  if (frame.dlc != bytes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] >= 0 && frame.data[i] != bytes[i]) {
      return false;
    }
  }
  return true;
}

std::string FramePattern::text() const {
  std::string text = identifier_text(id, extended) + " [";
  if (any_bytes) {
    return text + "any bytes]" + channel_text(channel);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte[4];
    if (bytes[i] < 0) {
      // Wildcards print as XX.
      std::snprintf(byte, sizeof byte, i == 0 ? "XX" : " XX");
    } else {
      std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
    }
    text += byte;
  }
  return text + "]" + channel_text(channel);
}

void FrameWatch::on_traced(const TracedFrame& traced) {
  ++frames_;
  if (pattern_.matches(traced.frame)) {
    ++matches_;
    if (!first_match_) {
      first_match_ = traced;
    }
  }
  const int d = distance(traced.frame, pattern_);
  // nearest_ is sorted ascending. When it is full, a frame no nearer than its last entry is
  // dropped, so ties keep the earlier frame.
  if (near_count_ == nearest_.size() && d >= nearest_[near_count_ - 1].distance) {
    return;  // an earlier frame is at least as near
  }
  // The list grows while it has room; once full, the last entry is overwritten. The loop then
  // shifts larger entries right: with [3, 10, 20] and d = 5, 10 moves into slot 2 and 5 lands in
  // slot 1, giving [3, 5, 10].
  std::size_t at = near_count_ < nearest_.size() ? near_count_++ : near_count_ - 1;
  for (; at > 0 && nearest_[at - 1].distance > d; --at) {
    nearest_[at] = nearest_[at - 1];
  }
  nearest_[at] = {d, traced};
}

std::string FrameWatch::closest() const {
  // frames_ counts every traced frame, so this message tells an empty bus apart from a bus with no
  // near match.
  if (frames_ == 0) {
    return "no frame went over the bus";
  }
  std::string text = "closest seen:";
  for (std::size_t i = 0; i < near_count_; ++i) {
    const TracedFrame& t = nearest_[i].traced;
    text += (i == 0 ? " " : ", ") + frame_text(t.frame) + " at " + seconds_text(t.time) + " s";
  }
  return text;
}

std::string closest_frames(const std::vector<TracedFrame>& trace, const FramePattern& pattern) {
  // The watch is reused to rank a finished trace without listening to the bus.
  FrameWatch watch(pattern);
  for (const TracedFrame& traced : trace) {
    watch.on_traced(traced);
  }
  return watch.closest();
}

}  // namespace host_simulator
