/*
 * Splits a user file into lines. It reads the file in large unbuffered chunks into a growable
 * buffer and returns each line as a begin/end pointer pair into that buffer. `open` calls
 * `rewind`, which sizes the buffer at 256 KiB and resets the position, the line count and the end
 * flag. The pointers stay valid only until the next call to `next`, which moves and may resize the
 * buffer; `close` frees the buffer.
 */
#include "host_simulator/bus/text_lines.h"

#include <cstring>

#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

constexpr std::size_t kLongestLine = std::size_t{1} << 20;

}  // namespace

TextLines::~TextLines() { close(); }

bool TextLines::open(const std::string& path, std::string& error) {
  file_ = open_user_file(path, error);
  if (file_ == nullptr) {
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);  // reads go straight into our buffer
  rewind();
  return true;
}

void TextLines::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::vector<char>().swap(buffer_);
  start_ = filled_ = 0;
  eof_ = true;
}

void TextLines::rewind() {
  std::rewind(file_);
  if (buffer_.empty()) {
    buffer_.resize(1 << 18);
  }
  start_ = filled_ = 0;
  eof_ = false;
  number_ = 0;
}

bool TextLines::next(const char*& begin, const char*& end) {
  if (file_ == nullptr) {
    return false;  // closed
  }
  for (;;) {
    const char* data = buffer_.data();
    // Searches only the bytes not yet handed out.
    const void* newline = std::memchr(data + start_, '\n', filled_ - start_);
    // A last line with no trailing newline is returned once the file has ended.
    if (newline != nullptr || (eof_ && start_ < filled_)) {
      begin = data + start_;
      end = newline != nullptr ? static_cast<const char*>(newline) : data + filled_;
      // Steps past the newline, so the next search starts on the following line.
      start_ = static_cast<std::size_t>(end - data) + (newline != nullptr ? 1 : 0);
      // Drops the carriage return of a CRLF line.
      if (end > begin && end[-1] == '\r') {
        --end;
      }
      ++number_;
      return true;
    }
    if (eof_) {
      return false;
    }
    // Keep the partial line, grow the buffer only for a line longer than it.
    std::memmove(buffer_.data(), data + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    // A full buffer holding one partial line doubles in size, for example from 256 KiB to 512 KiB,
    // until it reaches 1 MiB.
    if (filled_ == buffer_.size()) {
      // Setting `start_` to `filled_` discards these bytes, so the next call goes on with the rest
      // of the file.
      if (buffer_.size() >= kLongestLine) {  // not a log: hand it over as one bad line
        begin = buffer_.data();
        end = begin + filled_;
        start_ = filled_;
        ++number_;
        return true;
      }
      buffer_.resize(buffer_.size() * 2);
    }
    const std::size_t got =
        std::fread(buffer_.data() + filled_, 1, buffer_.size() - filled_, file_);
    filled_ += got;
    // A read of zero bytes marks the end; the loop then returns the remaining partial line or
    // false.
    eof_ = got == 0;
  }
}

}  // namespace host_simulator
