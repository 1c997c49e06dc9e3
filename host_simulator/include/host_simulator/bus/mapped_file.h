// A file's bytes mapped read-only into memory, so a long log is read without
// copying it through a buffer. Pages already read can be let go of, which
// keeps the process's memory the same whatever the file's size. Where a file
// cannot be mapped (Windows, a pipe, an empty file) open() answers false and
// the caller reads it the ordinary way.
#pragma once

#include <cstddef>
#include <string>

namespace host_simulator {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool open(const std::string& path);
  void close();

  [[nodiscard]] const char* begin() const { return data_; }
  [[nodiscard]] const char* end() const { return data_ + size_; }
  // The pages wholly inside [from, to) leave memory; the file still has them.
  void release(const char* from, const char* to) const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace host_simulator
