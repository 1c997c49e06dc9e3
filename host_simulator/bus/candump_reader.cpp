#include "host_simulator/bus/candump_reader.h"

#include <cstring>

#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

constexpr std::size_t kLongestLine = std::size_t{1} << 20;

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

}  // namespace

bool parse_candump_line(const char* begin, const char* end, BusTime& time, _TCAN& frame,
                        std::string& error) {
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
  frame = _TCAN{};
  p = skip_blanks(p, end);
  if (!parse_frame(p, end, frame, error)) {
    return false;
  }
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

CandumpReader::~CandumpReader() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool CandumpReader::open(const std::string& path, std::string& error) {
  if (!check_readable_file(path, error)) {
    return false;
  }
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error = "cannot read '" + path + "'";
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // reads go straight into our buffer
  return true;
}

void CandumpReader::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::vector<char>().swap(buffer_);
  start_ = filled_ = 0;
  eof_ = true;
}

void CandumpReader::rewind() {
  std::rewind(file_);
  start_ = filled_ = 0;
  eof_ = false;
  line_ = 0;
}

bool CandumpReader::next_line(const char*& begin, const char*& end) {
  if (file_ == nullptr) {
    return false;  // closed
  }
  for (;;) {
    const char* data = buffer_.data();
    const void* newline = std::memchr(data + start_, '\n', filled_ - start_);
    if (newline != nullptr || (eof_ && start_ < filled_)) {
      begin = data + start_;
      end = newline != nullptr ? static_cast<const char*>(newline) : data + filled_;
      start_ = static_cast<std::size_t>(end - data) + (newline != nullptr ? 1 : 0);
      if (end > begin && end[-1] == '\r') {
        --end;
      }
      ++line_;
      return true;
    }
    if (eof_) {
      return false;
    }
    // Keep the partial line, grow the buffer only for a line longer than it.
    std::memmove(buffer_.data(), data + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    if (filled_ == buffer_.size()) {
      if (buffer_.size() >= kLongestLine) {  // not a log: hand it over as one bad line
        begin = buffer_.data();
        end = begin + filled_;
        start_ = filled_;
        ++line_;
        return true;
      }
      buffer_.resize(buffer_.size() * 2);
    }
    const std::size_t got =
        std::fread(buffer_.data() + filled_, 1, buffer_.size() - filled_, file_);
    filled_ += got;
    eof_ = got == 0;
  }
}

CandumpReader::Result CandumpReader::next(BusTime& time, _TCAN& frame, std::string& error) {
  const char* begin = nullptr;
  const char* end = nullptr;
  while (next_line(begin, end)) {
    const char* first = skip_blanks(begin, end);
    if (first == end) {
      continue;  // a blank line
    }
    if (!parse_candump_line(first, end, time, frame, error)) {
      error = "line " + std::to_string(line_) + ": " + error;
      return Result::bad;
    }
    return Result::frame;
  }
  return Result::end;
}

}  // namespace host_simulator
