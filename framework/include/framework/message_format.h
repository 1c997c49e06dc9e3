// The growing message buffer of the log functions, and the bounded formatter
// it is filled by.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <vector>

namespace framework {

// Writes at most `capacity` bytes including the NUL; answers the characters
// written without the NUL, kFormatNoRoom when the text and its NUL do not
// fit, or kFormatError.
using BoundedFormatter = int (*)(char* buffer, std::size_t capacity, const char* format,
                                 va_list args);
constexpr int kFormatNoRoom = -1;
constexpr int kFormatError = -2;

int platform_formatter(char* buffer, std::size_t capacity, const char* format, va_list args);

constexpr std::size_t kInitialMessageBuffer = 1024;

// Formats into a buffer that starts at 1024 zero bytes and doubles until the
// text fits, formatting the whole text again from the first argument on each
// pass; then hands the text to `deliver`. A formatter error stops the growing.
template <class Deliver>
void format_and_deliver(BoundedFormatter formatter, const char* format, va_list args,
                        Deliver deliver) {
  // Owned by this call, freed on return and when an exception passes through.
  std::vector<char> buffer(kInitialMessageBuffer, '\0');
  int result = kFormatNoRoom;
  for (;;) {
    va_list pass;
    va_copy(pass, args);  // each pass reads the arguments afresh
    result = formatter(buffer.data(), buffer.size(), format, pass);
    va_end(pass);
    if (result != kFormatNoRoom) {
      break;
    }
    buffer.resize(buffer.size() * 2, '\0');
  }
  if (result >= 0 && static_cast<std::size_t>(result) >= buffer.size()) {
    buffer.back() = '\0';  // a formatter that filled the buffer without its NUL
  }
  deliver(buffer.data());
}

}  // namespace framework
