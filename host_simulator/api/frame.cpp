// Frames and arguments as a test writes them.
#include <ostream>
#include <sstream>

#include "host_simulator/bus/frame_pattern.h"
#include "host_simulator/protocol/call_arguments.h"
#include "mp64/simulator.h"
#include "simulator_state.h"

namespace mp64 {
namespace hs = host_simulator;

// A standard frame has extended false; extended_id sets it true. Both take the data as given.
Frame Frame::standard(std::uint32_t id, std::vector<std::uint8_t> data) {
  return {id, false, std::move(data)};
}

Frame Frame::extended_id(std::uint32_t id, std::vector<std::uint8_t> data) {
  return {id, true, std::move(data)};
}

// A negative dlc stands for the data's size. So a frame with dlc -1 and three bytes equals one
// with dlc 3 and the same bytes.
bool Frame::operator==(const Frame& other) const {
  const auto dlc_of = [](const Frame& f) {
    return f.dlc < 0 ? static_cast<int>(f.data.size()) : f.dlc;
  };
  return id == other.id && extended == other.extended && data == other.data &&
         remote == other.remote && dlc_of(*this) == dlc_of(other) && channel == other.channel;
}

// The identifier, '#', then the hex bytes, or "R" for a remote frame. The channel is added only
// when it is nonzero.
std::string detail::frame_text(const Frame& frame) {
  std::string text = hs::identifier_text(static_cast<std::int32_t>(frame.id), frame.extended);
  text += '#';
  text += frame.remote ? "R" : hs::hex_text(frame.data.data(), frame.data.size());
  if (frame.channel != 0) {
    text += " on channel " + std::to_string(frame.channel);
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  return out << detail::frame_text(frame);
}

std::optional<std::vector<std::uint8_t>> hex_bytes(const std::string& text) {
  return hs::parse_hex_bytes(text);
}

// A number becomes a single word, e.g. 42 becomes "42".
Argument::Argument(std::int32_t number) : words_{std::to_string(number)} {}

// Each factory fixes the words: bytes become "--hex" and their hex text, text becomes "--text" and
// the text as is, null becomes "--null", and word passes its text through alone.
Argument Argument::bytes(const std::vector<std::uint8_t>& bytes) {
  Argument a;
  a.words_ = {"--hex", hs::hex_text(bytes.data(), bytes.size())};
  return a;
}

Argument Argument::text(const std::string& text) {
  Argument a;
  a.words_ = {"--text", text};
  return a;
}

Argument Argument::null() {
  Argument a;
  a.words_ = {"--null"};
  return a;
}

Argument Argument::word(const std::string& word) {
  Argument a;
  a.words_ = {word};
  return a;
}
}  // namespace mp64
