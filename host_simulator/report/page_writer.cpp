/*
 * Collects the page's text either by appending to a std::string or by copying into an 8 KB member
 * buffer that is written to a file descriptor when full, on flush() and on destruction. Every
 * writer funnels through raw(): string() adds JSON escaping, while integer() and number() format
 * into stack arrays, so writing to a file needs no heap.
 */
#include "page_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host_simulator/protocol/fault_report.h"

namespace host_simulator::report {

void PageOut::raw(const char* text, std::size_t n) {
  if (text_ != nullptr) {
    text_->append(text, n);
    return;
  }
  // Copies in chunks and flushes only when the buffer is already full. With used_ 8000 and n 500,
  // it copies 192, flushes, then copies 308.
  while (n > 0) {
    if (used_ == sizeof buffer_) {
      flush();
    }
    const std::size_t room = std::min(n, sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, text, room);
    used_ += room;
    text += room;
    n -= room;
  }
}

void PageOut::raw(const char* text) { raw(text, std::strlen(text)); }

void PageOut::string(const char* text, std::size_t n) {
  raw('"');
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', c};
      raw(escaped, 2);
    } else if (c == '/') {
      raw("\\/", 2);
    } else if (c == '\n') {
      raw("\\n", 2);
    } else if (u < 0x20) {
      const char* hex = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
      raw(escaped, 6);
    } else {
      raw(c);
    }
  }
  raw('"');
}

void PageOut::string(const char* text) { string(text, std::strlen(text)); }

void PageOut::integer(std::int64_t value) {
  char digits[24];
  std::size_t n = 0;
  // Negating in unsigned arithmetic keeps INT64_MIN exact (2^63). Digits are filled from the end,
  // and at most 19 digits plus a sign fit in the 24 bytes.
  auto magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
  do {
    digits[sizeof digits - ++n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    digits[sizeof digits - ++n] = '-';
  }
  raw(digits + sizeof digits - n, n);
}

void PageOut::number(double value) {
  if (!std::isfinite(value)) {
    raw("null", 4);
    return;
  }
  // Formatting into a local buffer neither allocates nor locks.
  char text[32];
  // Fifteen significant digits always fit in 32 bytes. A negative return from snprintf writes
  // nothing.
  const int n = std::snprintf(text, sizeof text, "%.15g", value);
  raw(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void PageOut::flush() {
  // An in-memory PageOut has fd_ -1, so here it only resets used_.
  if (fd_ >= 0 && used_ > 0) {
    write_all(fd_, buffer_, used_);
  }
  used_ = 0;
}

}  // namespace host_simulator::report
