// The lines of a text file, one at a time, through a fixed buffer: memory
// stays the same whatever the file's size. A line longer than 1 MiB (not a
// log) comes as one line of its first MiB.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host_simulator {

class TextLines {
 public:
  TextLines() = default;
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  // False with `error` set when the file cannot be read.
  bool open(const std::string& path, std::string& error);
  void rewind();
  // Lets go of the file and the buffer; next() answers false.
  void close();
  // [begin, end) of the next line, without its line end; false after the last.
  bool next(const char*& begin, const char*& end);
  // The number of the line next() gave last, from 1.
  [[nodiscard]] long number() const { return number_; }

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_ = std::vector<char>(1 << 18);
  std::size_t start_ = 0;  // unread bytes are [start_, filled_)
  std::size_t filled_ = 0;
  bool eof_ = false;
  long number_ = 0;
};

}  // namespace host_simulator
