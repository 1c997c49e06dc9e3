#include "host_simulator/bus/candump_reader.h"

#include <cstring>

namespace host_simulator {
namespace {

// Digit values by character, -1 for others: a table, since the digits of
// recorded data are random and a chain of comparisons would mispredict.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                 : -1);
    }
  }
};
constexpr HexTable kHex;

int hex_digit(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) {
    ++p;
  }
  return p;
}

// The channel an interface's name ends in ("can1", "vcan12"): 0 without digits;
// false above 255, which the frame's one byte cannot hold.
bool interface_channel(const char* begin, const char* end, std::uint8_t& channel) {
  const char* digits = end;
  while (digits > begin && digits[-1] >= '0' && digits[-1] <= '9') {
    --digits;
  }
  unsigned value = 0;
  for (const char* p = digits; p < end; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 255) {
      return false;
    }
  }
  channel = static_cast<std::uint8_t>(value);
  return true;
}

// "(seconds.micros)": the time in microseconds.
bool parse_time(const char*& p, const char* end, BusTime& time) {
  if (p == end || *p != '(') {
    return false;
  }
  ++p;
  BusTime seconds = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9' && digits < 12; ++p, ++digits) {
    seconds = seconds * 10 + (*p - '0');
  }
  if (digits == 0 || p == end || *p != '.') {
    return false;
  }
  ++p;
  BusTime micros = 0;
  int fraction = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++fraction) {
    if (fraction < 6) {
      micros = micros * 10 + (*p - '0');
    }
  }
  for (int i = fraction; i < 6; ++i) {
    micros *= 10;
  }
  if (fraction == 0 || p == end || *p != ')') {
    return false;
  }
  ++p;
  time = seconds * 1000000 + micros;
  return true;
}

// "ID#DATA", "ID#R": identifier of 3 (standard) or 8 (extended) hex digits.
bool parse_frame(const char*& p, const char* end, _TCAN& frame, std::string& error) {
  const char* hash =
      static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(end - p)));
  if (hash == nullptr) {
    error = "no '#' between identifier and data";
    return false;
  }
  const auto id_digits = hash - p;
  if (hash + 1 < end && hash[1] == '#') {
    error = "a CAN FD frame; replay takes classic CAN frames only";
    return false;
  }
  if (id_digits != 3 && id_digits != 8) {
    error = "the identifier has 3 (standard) or 8 (extended) hex digits";
    return false;
  }
  std::uint32_t id = 0;
  for (const char* q = p; q < hash; ++q) {
    const int d = hex_digit(*q);
    if (d < 0) {
      error = "the identifier is not hexadecimal";
      return false;
    }
    id = id << 4 | static_cast<std::uint32_t>(d);
  }
  const bool extended = id_digits == 8;
  if ((extended && id > 0x1FFFFFFF) || (!extended && id > 0x7FF)) {
    error = "the identifier is out of range";
    return false;
  }
  frame.init_w_std_id(static_cast<std::int32_t>(id), 0);
  frame.set_is_std(!extended);
  frame.set_is_tx(false);
  p = hash + 1;
  if (p < end && (*p == 'R' || *p == 'r')) {
    frame.set_is_data(false);
    ++p;
    if (p < end && *p >= '0' && *p <= '8') {  // a length after R
      frame.dlc = static_cast<std::uint8_t>(*p++ - '0');
    }
    return true;
  }
  int count = 0;
  while (p + 1 < end) {
    const int high = hex_digit(p[0]);
    const int low = hex_digit(p[1]);
    if ((high | low) < 0) {
      break;
    }
    if (count == 8) {
      error = "more than eight data bytes";
      return false;
    }
    frame.data[count++] = static_cast<std::uint8_t>(high << 4 | low);
    p += 2;
    if (p < end && *p == '.') {
      ++p;
    }
  }
  frame.dlc = static_cast<std::uint8_t>(count);
  return true;
}

// Eight characters at once, in memory order (little-endian, as on every
// platform we build for): the line's first character is the lowest byte.
std::uint64_t load8(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::uint64_t kOnes = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = kOnes * 0x80;

// 0x80 in each byte of x strictly between `low` and `high` (never in a byte of 0x80 or more).
constexpr std::uint64_t bytes_between(std::uint64_t x, unsigned low, unsigned high) {
  return (kOnes * (127 + high) - (x & kOnes * 127)) & ~x &
         ((x & kOnes * 127) + kOnes * (127 - low)) & kHighBits;
}
constexpr std::uint64_t decimal_bytes(std::uint64_t x) {
  return bytes_between(x, '0' - 1, '9' + 1);
}
constexpr std::uint64_t letter_bytes(std::uint64_t x) {  // a-f or A-F
  return bytes_between(x | kOnes * 0x20, 'a' - 1, 'f' + 1);
}

// How many of x's characters, from the first, are decimal digits (0 to 8).
int leading_digits(std::uint64_t x) {
  const std::uint64_t others = ~decimal_bytes(x) & kHighBits;
  return others == 0 ? 8 : __builtin_ctzll(others) / 8;
}

// Eight decimal digits, the first the highest.
constexpr std::uint64_t decimal8(std::uint64_t x) {
  x = (x & kOnes * 0x0F) * 2561 >> 8;
  x = (x & 0x00FF00FF00FF00FFU) * 6553601 >> 16;
  return (x & 0x0000FFFF0000FFFFU) * 42949672960001 >> 32;
}

// Eight hex digits, `letters` as letter_bytes found them, to their four bytes in memory order.
// Inlined by force: a call per eight digits would cost as much as the work.
[[gnu::always_inline]] constexpr std::uint32_t hex8(std::uint64_t x, std::uint64_t letters) {
  const std::uint64_t nibbles = (x & kOnes * 0x0F) + (letters >> 7) * 9;
  std::uint64_t v = (nibbles << 4 | nibbles >> 8) & 0x00FF00FF00FF00FFU;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFU;
  return static_cast<std::uint32_t>(v | v >> 16);
}

constexpr bool all_hex(std::uint64_t x, std::uint64_t letters, std::uint64_t mask) {
  return ((decimal_bytes(x) | letters) & mask) == mask;
}

// The pieces of the common line, each after the one before; null (or false)
// for anything else, which the general reader judges. Each reads eight
// characters at once, within the line.

// The seconds of the line read before on this thread, as text and as a
// number: a log's lines mostly share them, and ten digits cost more than the
// rest of the time.
struct SecondsSeen {
  std::uint64_t first8 = 0;  // the first eight digits
  std::uint64_t tail = 0;    // the digits after them and the dot
  std::uint64_t tail_mask = 0;
  int digits = 0;  // 0: nothing seen
  BusTime seconds = 0;
};
thread_local SecondsSeen t_seen;

// "(SECONDS.MICROS) ": up to twelve digits of seconds, exactly six of micros.
const char* common_time(const char* p, const char* end, BusTime& time) {
  if (end - p < 1 + 16 + 8 || *p != '(') {
    return nullptr;  // shorter than any line worth the fast reading
  }
  const std::uint64_t first8 = load8(p + 1);
  const std::uint64_t next8 = load8(p + 9);
  int digits = 0;
  BusTime seconds = 0;
  if (t_seen.digits != 0 && first8 == t_seen.first8 && (next8 & t_seen.tail_mask) == t_seen.tail &&
      end - p >= 1 + t_seen.digits + 1 + 8) {
    digits = t_seen.digits;
    seconds = t_seen.seconds;
  } else {
    digits = leading_digits(first8);
    if (digits == 8) {
      digits += leading_digits(next8);
    }
    // Then a dot and eight characters read at once.
    if (digits == 0 || digits > 12 || end - p < 1 + digits + 1 + 8 || p[1 + digits] != '.') {
      return nullptr;
    }
    seconds = digits >= 8 ? static_cast<BusTime>(decimal8(first8)) : 0;
    for (int i = digits >= 8 ? 8 : 0; i < digits; ++i) {
      seconds = seconds * 10 + (p[1 + i] - '0');
    }
    if (digits >= 8) {  // the dot ends the tail, so a longer number never matches
      const std::uint64_t mask = ~std::uint64_t{0} >> (8 * (8 - (digits - 8 + 1)));
      t_seen = {first8, next8 & mask, mask, digits, seconds};
    }
  }
  p += 2 + digits;
  const std::uint64_t micros = load8(p);  // six digits, ')' and a blank
  const std::uint64_t six = kHighBits >> 16;
  if ((decimal_bytes(micros) & six) != six || p[6] != ')' || p[7] != ' ') {
    return nullptr;
  }
  time = seconds * 1000000 + static_cast<BusTime>(decimal8(micros << 16 | 0x3030));
  return p + 8;
}

// "IFACE ": up to seven characters, then one blank; `channel` the number it ends in.
const char* common_interface(const char* p, std::uint8_t& channel) {
  const std::uint64_t name = load8(p);
  const std::uint64_t blank = name ^ kOnes * ' ';
  const std::uint64_t tab = name ^ kOnes * '\t';
  const std::uint64_t ends =
      ((blank - kOnes) & ~blank & kHighBits) | ((tab - kOnes) & ~tab & kHighBits);
  const int length = ends == 0 ? 0 : __builtin_ctzll(ends) / 8;
  return length == 0 || p[length] != ' ' || !interface_channel(p, p + length, channel)
             ? nullptr
             : p + length + 1;
}

// "ID#": three hex digits (standard, up to 7FF) or eight (extended, up to 1FFFFFFF).
const char* common_identifier(const char* p, std::uint32_t& id, bool& extended) {
  const std::uint64_t text = load8(p);
  const std::uint64_t letters = letter_bytes(text);
  if (p[3] == '#' && all_hex(text, letters, kHighBits >> 40)) {
    const std::uint32_t bytes = hex8(text << 40 | 0x3030303030U, letters << 40);
    id = bytes >> 24 | (bytes >> 8 & 0xFF00U);
    extended = false;
    return id <= 0x7FFU ? p + 4 : nullptr;
  }
  if (p[8] == '#' && all_hex(text, letters, kHighBits)) {
    const std::uint32_t bytes = hex8(text, letters);
    id = bytes >> 24 | (bytes >> 8 & 0xFF00U) | (bytes << 8 & 0xFF0000U) | bytes << 24;
    extended = true;
    return id <= 0x1FFFFFFFU ? p + 9 : nullptr;
  }
  return nullptr;
}

// Up to eight data bytes, two hex digits each, filling [p, end) exactly.
bool common_data(const char* p, const char* end, _TCAN& frame) {
  const auto digits = end - p;
  if (digits % 2 != 0 || digits > 16) {
    return false;
  }
  if (digits == 16) {
    const std::uint64_t low = load8(p);
    const std::uint64_t high = load8(p + 8);
    const std::uint64_t low_letters = letter_bytes(low);
    const std::uint64_t high_letters = letter_bytes(high);
    if (!all_hex(low, low_letters, kHighBits) || !all_hex(high, high_letters, kHighBits)) {
      return false;
    }
    const std::uint32_t halves[2] = {hex8(low, low_letters), hex8(high, high_letters)};
    std::memcpy(frame.data, halves, sizeof halves);
  } else {
    int invalid = 0;  // negative once a digit is not hexadecimal
    for (std::ptrdiff_t i = 0; i < digits / 2; ++i) {
      const int high = hex_digit(p[2 * i]);
      const int low = hex_digit(p[2 * i + 1]);
      invalid |= high | low;
      // Masked, so that a digit that is not one (-1) shifts nothing negative; the line is refused.
      frame.data[i] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
    }
    if (invalid < 0) {
      return false;
    }
  }
  frame.dlc = static_cast<std::uint8_t>(digits / 2);
  return true;
}

// "(SECONDS.MICROS) IFACE ID#DATA [T|R]" with six digits of micros and single
// blanks: the shape candump -l and our traces write, read eight characters at
// a time. False for anything else.
bool parse_common_line(const char* p, const char* end, BusTime& time, _TCAN& frame) {
  p = common_time(p, end, time);
  std::uint8_t channel = 0;
  p = p != nullptr && end - p >= 8 ? common_interface(p, channel) : nullptr;
  std::uint32_t id = 0;
  bool extended = false;
  p = p != nullptr && end - p >= 9 ? common_identifier(p, id, extended) : nullptr;
  if (p == nullptr) {
    return false;
  }
  if (end[-2] == ' ' && (end[-1] == 'T' || end[-1] == 'R')) {
    end -= 2;  // the direction our traces write
  }
  frame.init_w_std_id(static_cast<std::int32_t>(id), 0);  // sets every field
  frame.set_is_std(!extended);
  frame.channel = channel;
  return common_data(p, end, frame);
}

}  // namespace

bool parse_candump_line(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                        std::string& error) {
  if (parse_common_line(begin, end, time, frame)) {
    return true;
  }
  const char* p = skip_blanks(begin, end);
  if (!parse_time(p, end, time)) {
    error = "no \"(seconds.micros)\" time at its start";
    return false;
  }
  p = skip_blanks(p, end);
  const char* interface = p;
  while (p < end && *p != ' ' && *p != '\t') {
    ++p;
  }
  if (p == interface) {
    error = "no interface name";
    return false;
  }
  std::uint8_t channel = 0;
  if (!interface_channel(interface, p, channel)) {
    error = "the interface's number, the frame's channel, is above 255";
    return false;
  }
  frame = _TCAN{};
  p = skip_blanks(p, end);
  if (!parse_frame(p, end, frame, error)) {
    return false;
  }
  frame.channel = channel;
  p = skip_blanks(p, end);
  // An optional direction flag (T or R), then nothing.
  if (p < end && (*p == 'T' || *p == 'R')) {
    p = skip_blanks(p + 1, end);
  }
  if (p != end) {
    error = "unexpected text after the frame";
    return false;
  }
  return true;
}

RecordingReader::Result CandumpReader::next(BusTime& time, _TCAN& frame, std::string& error) {
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines_.next(begin, end)) {
    const char* first = skip_blanks(begin, end);
    if (first == end) {
      continue;  // a blank line
    }
    if (!parse_candump_line(first, end, time, frame, error)) {
      error = "line " + std::to_string(lines_.number()) + ": " + error;
      return Result::bad;
    }
    return Result::frame;
  }
  return Result::end;
}

}  // namespace host_simulator
