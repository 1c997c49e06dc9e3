// The page's text as it is written: into memory, or into a file through a
// buffer of its own, so that the last words of a crashed run write it without
// allocating or locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host_simulator::report {

class PageOut {
 public:
  explicit PageOut(std::string& text) : text_(&text) {}
  explicit PageOut(int fd) : fd_(fd) {}
  PageOut(const PageOut&) = delete;
  PageOut& operator=(const PageOut&) = delete;
  ~PageOut() { flush(); }

  void raw(const char* text, std::size_t n);
  void raw(const char* text);
  void raw(char c) { raw(&c, 1); }
  // A JSON string as it may stand inside a script element: "</" never appears in it.
  void string(const char* text, std::size_t n);
  void string(const char* text);
  void string(const std::string& text) { string(text.data(), text.size()); }
  void integer(std::int64_t value);
  void number(double value);  // null when not finite
  void flush();

 private:
  std::string* text_ = nullptr;
  int fd_ = -1;
  char buffer_[8192] = {};
  std::size_t used_ = 0;
};

}  // namespace host_simulator::report
