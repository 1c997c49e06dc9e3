/*
 * Reads Vector ASC text logs, line by line, into classic CAN frames, accepting roughly what
 * python-can accepts. parse_asc_line sorts each line into one of five kinds. A timed frame event
 * is parsed into a _TCAN. A "base hex" or "base dec" line changes the number base held in AscState
 * for the lines that follow. CAN FD and error frames are reported so the reader can count them.
 * Anything else is passed over. AscReader::next pulls lines until it finds a frame or a bad line,
 * counting skipped FD and error frames in skipped_. open and rewind reset the AscState, so each
 * pass starts from the same base.
 */
#include "host_simulator/bus/asc_reader.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace host_simulator {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) {
    ++p;
  }
  return p;
}

// 1 for the control characters a line of text cannot hold: all but the tab.
constexpr std::array<std::uint8_t, 256> kControls = [] {
  std::array<std::uint8_t, 256> controls{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    controls[c] = c != '\t' ? 1 : 0;
  }
  controls[0x7F] = 1;
  return controls;
}();

bool is_control(char c) { return kControls[static_cast<unsigned char>(c)] != 0; }

// The first control character of [p, end) but the tab, or end.
const char* first_control(const char* p, const char* end) {
  // Only reached when a control character is known to be present, so the loop below stops before
  // end.
  unsigned found = 0;
  for (const char* q = p; q < end; ++q) {
    found |= kControls[static_cast<unsigned char>(*q)];  // no branch: the usual line has none
  }
  if (found == 0) {
    return end;
  }
  while (!is_control(*p)) {
    ++p;
  }
  return p;
}

// The next blank-separated word of [p, end), p moved past it; empty at the end.
std::string_view next_word(const char*& p, const char* end) {
  // Leading blanks are skipped first, so the returned view never starts with one. At the end of
  // the range the view is empty and p equals end.
  p = skip_blanks(p, end);
  const char* start = p;
  while (p < end && !is_blank(*p)) {
    ++p;
  }
  return {start, static_cast<std::size_t>(p - start)};
}

// `word` is `text` (lower case) in any case.
bool same_text(std::string_view word, std::string_view text) {
  if (word.size() != text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = word[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != text[i]) {
      return false;  // ASCII only, as the words it is asked about are
    }
  }
  return true;
}

bool starts_with(const char* p, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - p) >= text.size() &&
         same_text(std::string_view(p, text.size()), text);
}

// Each character's value as a digit up to base 16; 99 for what is not one.
constexpr std::array<std::uint8_t, 256> kDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : 99);
  }
  return digits;
}();

// A number in `base` of at most `limit`; false for anything else.
bool parse_number(std::string_view word, int base, std::uint32_t limit, std::uint32_t& value) {
  // Ten digits is the most allowed. Even 16^10 fits easily in 64 bits, so the accumulator cannot
  // wrap and the limit test after the loop is exact. For example, "800" in base 16 is 2048, which
  // is above 0x7FF and is refused.
  if (word.empty() || word.size() > 10) {
    return false;
  }
  std::uint64_t v = 0;
  for (const char c : word) {
    const int d = kDigits[static_cast<unsigned char>(c)];
    // The 99 that kDigits gives a non-digit is above any base, so non-digits fail here as well.
    if (d >= base) {
      return false;
    }
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (v > limit) {
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool all_decimal(std::string_view word) {
  for (const char c : word) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return !word.empty();
}

// python-can's \w: letters, digits and the underscore.
bool all_word_characters(std::string_view word) {
  for (const char c : word) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) {
      return false;
    }
  }
  return !word.empty();
}

// "SECONDS.FRACTION": microseconds, the fraction's digits past six dropped.
bool parse_time(std::string_view word, BusTime& time) {
  const std::size_t dot = word.find('.');
  // Needs at least one digit on each side of the dot, and at most twelve digits of seconds.
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == word.size() || dot > 12) {
    return false;
  }
  BusTime seconds = 0;
  BusTime micros = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (i == dot) {
      continue;
    }
    if (c < '0' || c > '9') {
      return false;
    }
    if (i < dot) {
      seconds = seconds * 10 + (c - '0');
    } else if (i - dot <= 6) {
      micros = micros * 10 + (c - '0');
    }
  }
  // Pads a short fraction out to six digits. For "1.5", micros is 5, the loop runs five times to
  // give 500000, and time is 1500000. For "2.1234567", micros is 123456 and the loop does not run.
  for (std::size_t i = word.size() - dot - 1; i < 6; ++i) {
    micros *= 10;
  }
  time = seconds * 1000000 + micros;
  return true;
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

const char* base_name(int base) { return base == 16 ? "hexadecimal" : "decimal"; }

// After the time and the channel: "ID Rx|Tx d DLC BYTES..." or "ID Rx|Tx r [DLC]".
AscLine parse_frame(const char* p, const char* end, const AscState& state,
                    std::string_view channel_word, _TCAN& frame, std::string& error) {
  std::string_view id_word = next_word(p, end);
  const std::string_view direction = next_word(p, end);
  if (!all_word_characters(id_word) ||
      !(same_text(direction, "rx") || same_text(direction, "tx"))) {
    return AscLine::other;  // another event on the channel, as python-can takes it
  }
  std::uint32_t channel = 0;
  // The channel is always read in decimal, whatever the base. Channels 1 to 256 become 0 to 255
  // further down.
  if (!parse_number(channel_word, 10, 256, channel) || channel == 0) {
    error = "channel " + std::string(channel_word) +
            ": ASC channels count from 1 to 256 (channel 1 is the frame's channel 0)";
    return AscLine::bad;
  }
  // A trailing x or X marks an extended identifier. The suffix is dropped before the rest is
  // parsed in the current base, so "1ABx" in hex is the extended identifier 0x1AB.
  const bool extended = id_word.back() == 'x' || id_word.back() == 'X';
  if (extended) {
    id_word.remove_suffix(1);
  }
  std::uint32_t id = 0;
  if (!parse_number(id_word, state.base, extended ? 0x1FFFFFFF : 0x7FF, id)) {
    error = "the identifier " + quoted(id_word) + " is not a " + base_name(state.base) +
            " number up to " + (extended ? "1FFFFFFF (extended, ending in x)" : "7FF (standard)");
    return AscLine::bad;
  }
  // The DLC passed here is 0 and is set below once it is known. set_is_std then fixes the
  // identifier's format.
  frame.init_w_std_id(static_cast<std::int32_t>(id), 0);
  frame.set_is_std(!extended);
  frame.channel = static_cast<std::uint8_t>(channel - 1);
  const std::string_view kind = next_word(p, end);
  std::uint32_t dlc = 0;
  if (same_text(kind, "r")) {
    const std::string_view length = next_word(p, end);
    // The length of a remote frame is optional. When it is absent, dlc stays 0.
    if (!length.empty() && !parse_number(length, state.base, 15, dlc)) {
      error = "the remote frame's length " + quoted(length) + " is not a DLC from 0 to 15";
      return AscLine::bad;
    }
    frame.set_is_data(false);
    frame.dlc = static_cast<std::uint8_t>(dlc);
    return AscLine::frame;
  }
  if (!same_text(kind, "d")) {
    error = "after the direction comes d (a data frame) or r (a remote frame), not " + quoted(kind);
    return AscLine::bad;
  }
  const std::string_view length = next_word(p, end);
  if (!parse_number(length, state.base, 15, dlc)) {
    error = "the length " + quoted(length) + " is not a DLC from 0 to 15";
    return AscLine::bad;
  }
  frame.dlc = static_cast<std::uint8_t>(dlc);
  // DLCs 9 to 15 are kept in frame.dlc, but only eight bytes are read. DLC 12, for example, reads
  // eight bytes.
  const std::uint32_t bytes = dlc < 8 ? dlc : 8;
  for (std::uint32_t i = 0; i < bytes; ++i) {
    const std::string_view word = next_word(p, end);
    std::uint32_t byte = 0;
    if (word.empty()) {
      error = "DLC " + std::to_string(dlc) + " needs " + std::to_string(bytes) +
              " data bytes, the line has " + std::to_string(i);
      return AscLine::bad;
    }
    if (!parse_number(word, state.base, 0xFF, byte)) {
      error = "the data byte " + quoted(word) + " is not a " + base_name(state.base) + " byte";
      return AscLine::bad;
    }
    frame.data[i] = static_cast<std::uint8_t>(byte);
  }
  return AscLine::frame;  // what follows the bytes (lengths, bit counts) is not the frame's
}

}  // namespace

AscLine parse_asc_line(const char* begin, const char* end, AscState& state, BusTime& time,
                       _TCAN& frame, std::string& error) {
  const char* p = skip_blanks(begin, end);
  if (p == end) {
    return AscLine::other;
  }
  // The whole line is checked for control characters before any parsing, so binary input fails at
  // its first such line instead of passing silently as other.
  const char* control = first_control(p, end);
  if (control != end) {
    error = "a control character (byte " + std::to_string(static_cast<unsigned char>(*control)) +
            "): not a line of text";
    return AscLine::bad;
  }
  // Only an event line starts with a digit, the digit of its timestamp.
  if (*p >= '0' && *p <= '9') {
    const std::string_view time_word = next_word(p, end);
    if (!parse_time(time_word, time)) {
      return AscLine::other;  // not an event python-can reads either
    }
    const std::string_view second = next_word(p, end);
    // "canfd" is tested before the channel number, because an FD event puts that word where a
    // classic frame has its channel.
    if (same_text(second, "canfd")) {
      return AscLine::fd_frame;
    }
    if (!all_decimal(second)) {
      return AscLine::other;  // "Start of measurement", statistics, J1939 and the like
    }
    const char* rest = skip_blanks(p, end);
    // Matches "ErrorFrame" in any case.
    if (starts_with(rest, end, "errorframe")) {
      return AscLine::error_frame;
    }
    return parse_frame(rest, end, state, second, frame, error);
  }
  // The test for "base" ignores case. q equal to p + 4 means no word follows. Only "base" followed
  // by a blank and a word other than hex or dec is an error, so "baseline" or a bare "base" counts
  // as other.
  if (starts_with(p, end, "base")) {
    const char* q = p + 4;
    const std::string_view base = next_word(q, end);
    if (q == p + 4 || !(same_text(base, "hex") || same_text(base, "dec"))) {
      if (q != p + 4 && p + 4 < end && is_blank(p[4])) {
        error = "the base is hex or dec, not " + quoted(base);
        return AscLine::bad;
      }
      return AscLine::other;
    }
    // A valid base line updates the state but is still returned as other.
    state.base = same_text(base, "hex") ? 16 : 10;
  }
  return AscLine::other;  // the header, the trigger block's lines, comments
}

// The line source's own error is returned unchanged.
bool AscReader::open(const std::string& path, std::string& error) {
  state_ = {};
  return lines_.open(path, error);
}

void AscReader::rewind() {
  lines_.rewind();
  state_ = {};
  skipped_ = {};
}

RecordingReader::Result AscReader::next(BusTime& time, _TCAN& frame, std::string& error) {
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines_.next(begin, end)) {
    switch (parse_asc_line(begin, end, state_, time, frame, error)) {
      case AscLine::frame:
        return Result::frame;
      case AscLine::fd_frame:
        ++skipped_.fd;
        break;
      case AscLine::error_frame:
        ++skipped_.error;
        break;
      case AscLine::bad:
        // The error gains the position that lines_.number() reports, so the message points at the
        // offending line.
        error = "line " + std::to_string(lines_.number()) + ": " + error;
        return Result::bad;
      case AscLine::other:
        break;
    }
  }
  return Result::end;
}

}  // namespace host_simulator
